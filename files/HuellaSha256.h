#pragma once

#include <cstddef>
#include <memory>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;
struct SelloFichero;

/// SHA-256 fed piece by piece, by OpenSSL, which uses the processor's SHA
/// instructions: hashing GiBs of release files must not bound an update.
class HuellaSha256 {
public:
    HuellaSha256();
    void anadir(const void* datos, std::size_t cantidad);
    /// 64 lower-case hexadecimal digits; empty when hashing failed. Ends
    /// this hash: only reiniciar() starts another.
    std::string hex();
    /// Starts over, as new; false when it cannot hash.
    bool reiniciar();

    /// The SHA-256 of the regular file at `ruta`; empty when it cannot be
    /// read, or is anything else (a link is not followed, a FIFO or a device
    /// is never opened for a blocking read). `sello`, when given, gets the
    /// file's seal as it stood while it was hashed; when the seal moved
    /// meanwhile the result is empty, since it may be of neither content.
    static std::string deFichero(const std::string& ruta, SelloFichero* sello = nullptr);
    /// `bytes` as lower-case hexadecimal text, as hashes are written.
    static std::string hexadecimal(const std::string& bytes);
    /// Whether two hexadecimal SHA-256 texts are the same, whatever the case.
    static bool iguales(const std::string& a, const std::string& b);

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> contexto;
    bool valida = false;
};
