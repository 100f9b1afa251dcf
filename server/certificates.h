// The server's own small certificate authority: on first start it makes a CA
// and a server certificate for the loopback names (and the host it is told to
// bind) in the data directory, and reuses them later. Clients trust the CA
// file, never an unchecked peer.
#pragma once

#include <string>

struct CertificatePaths
{
    std::string caFile;
    std::string certificateFile;
    std::string keyFile;
};

bool ensureCertificates(const std::string &directory, const std::string &host, CertificatePaths *paths,
                        std::string *error);
