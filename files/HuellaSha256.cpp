/*
 * Wraps an OpenSSL digest context for incremental SHA-256 with a valida flag. Any failed init or
 * update clears the flag, so hex() returns empty rather than a wrong hash. deFichero streams a
 * file in 1 MiB reads, refuses anything whose seal before reading is invalid and, when a seal is
 * asked for, compares the seal again after the last read. hexadecimal and iguales deal with the
 * text form of hashes.
 */
#include "files/HuellaSha256.h"

#include "files/DescriptorFichero.h"
#include "files/SelloFichero.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

// If the allocation fails, contexto is null and valida stays false, so later updates do nothing
// and hex() returns empty.
HuellaSha256::HuellaSha256() : contexto(EVP_MD_CTX_new(), EVP_MD_CTX_free)
{
    valida = contexto && EVP_DigestInit_ex(contexto.get(), EVP_sha256(), nullptr) == 1;
}

bool HuellaSha256::reiniciar()
{
    valida = contexto && EVP_DigestInit_ex(contexto.get(), EVP_sha256(), nullptr) == 1;
    return valida;
}

void HuellaSha256::anadir(const void* datos, std::size_t cantidad)
{
    valida = valida && EVP_DigestUpdate(contexto.get(), datos, cantidad) == 1;
}

std::string HuellaSha256::hex()
{
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int largo = 0;
    if (!valida || EVP_DigestFinal_ex(contexto.get(), hash, &largo) != 1)
        return std::string();
    // The context is finalised now, so later anadir calls must fail until reiniciar(), and the
    // flag is cleared for that.
    valida = false;
    return hexadecimal(std::string(reinterpret_cast<const char*>(hash), largo));
}

std::string HuellaSha256::deFichero(const std::string& ruta, SelloFichero* sello)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer that never comes.
    const DescriptorFichero fd(open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valido())
        return std::string();
    // Taken before any read: an invalid seal means the opened thing is not a regular file (a FIFO,
    // a device or a folder), and it is refused.
    const SelloFichero antes = SelloFichero::deDescriptor(fd.get());
    if (!antes.valido())
        return std::string();
    HuellaSha256 huella;
    std::vector<char> bloque(1 << 20);
    for (;;) {
        const ssize_t leidos = read(fd.get(), bloque.data(), bloque.size());
        if (leidos < 0 && errno == EINTR)
            continue;
        if (leidos < 0)
            return std::string();
        if (leidos == 0) {
            if (sello == nullptr)
                return huella.hex();
            *sello = SelloFichero::deDescriptor(fd.get());
            // A write, a time change or a rename during the read moves the change time, so the
            // hash may mix two contents and is dropped.
            return sello->identico(antes) ? huella.hex() : std::string();
        }
        huella.anadir(bloque.data(), static_cast<std::size_t>(leidos));
    }
}

std::string HuellaSha256::hexadecimal(const std::string& bytes)
{
    // sodium_bin2hex writes a closing NUL, so one byte more is reserved and then popped. For
    // example, 2 bytes take a size of 5, which is 4 digits plus the NUL, and end as 4.
    std::string texto(2 * bytes.size() + 1, '\0');
    sodium_bin2hex(&texto[0], texto.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size());
    texto.pop_back();
    return texto;
}

bool HuellaSha256::iguales(const std::string& a, const std::string& b)
{
    // Empty texts never match, so two missing hashes are not taken as equal.
    if (a.size() != b.size() || a.empty())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i]))
            != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}
