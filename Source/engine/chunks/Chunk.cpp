#include "Chunk.h"
