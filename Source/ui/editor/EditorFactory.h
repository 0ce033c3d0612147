#pragma once

namespace gantrook::rewrite
{
/** Hands every processor of this module the factory of its editor. The deliverables call it
    before they make a processor; the processor itself never knows the editor's type. */
void installEditorFactory();
} // namespace gantrook::rewrite
