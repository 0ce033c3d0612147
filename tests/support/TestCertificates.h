#pragma once

#include "ScratchFolder.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

// A CA made for one test with the openssl command, and server certificates for "localhost":
// one the CA signed, one the CA signed for another name, and one that signed itself.
class TestCertificates
{
public:
    TestCertificates()
    {
        ok = run ("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=Vantrope-Test-CA"
                  " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
                  " -keyout ca.key -out ca.pem")
          && signedLeaf ("localhost", "localhost") && signedLeaf ("wrongname", "wrong.example")
          && run ("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost"
                  " -addext subjectAltName=DNS:localhost -keyout selfsigned.key -out selfsigned.pem");
    }

    bool created() const { return ok; }
    juce::File caFile() const { return scratch / "ca.pem"; }
    juce::String caPem() const { return caFile().loadFileAsString(); }

    /** The stand-in's options to serve with one of "localhost", "wrongname" or "selfsigned". */
    std::vector<std::string> serverOptions (const char* name) const
    {
        const auto stem = scratch.path().getChildFile (name).getFullPathName().toStdString();
        return { "--tls-cert", stem + ".pem", "--tls-key", stem + ".key" };
    }

private:
    bool signedLeaf (const char* stem, const char* dnsName)
    {
        const juce::String name (stem);
        return run ("req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=" + juce::String (dnsName)
                    + " -keyout " + name + ".key -out " + name + ".csr")
            && (scratch / (name + ".ext").toRawUTF8()).replaceWithText ("subjectAltName=DNS:" + juce::String (dnsName) + "\n")
            && run ("x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile "
                    + name + ".ext -out " + name + ".pem");
    }

    bool run (const juce::String& arguments) const
    {
        const auto command = "cd '" + scratch.path().getFullPathName() + "' && openssl " + arguments + " > /dev/null 2>&1";
        return std::system (command.toRawUTF8()) == 0;
    }

    ScratchFolder scratch;
    bool ok = false;
};
