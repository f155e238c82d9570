#pragma once

#include <string>

/// A fresh Ed25519 key pair made in the test process, for the signatures a
/// test needs without the publisher's tools; keys and signatures in standard
/// base64 as the launcher reads them.
class ParClavesPrueba {
public:
    ParClavesPrueba();
    ~ParClavesPrueba();
    ParClavesPrueba(const ParClavesPrueba&) = delete;
    ParClavesPrueba& operator=(const ParClavesPrueba&) = delete;

    const std::string& publica() const { return clavePublica; }
    /// The detached signature of `datos`.
    std::string firmar(const std::string& datos) const;
    /// The signature of a release row's offer.
    std::string firmarOferta(int version, const std::string& plataforma, const std::string& base,
                             const std::string& notas) const;

private:
    std::string clavePublica;
    unsigned char secreta[64];
};
