/*
 * Generates an Ed25519 key pair with libsodium at construction. The 64-byte secret key stays
 * inside the object, and the public key is kept in base64. Detached signatures are encoded the
 * same way. firmarOferta signs the text that FirmaOferta::textoFirmado builds from a release row's
 * fields. The destructor zeroes the secret key.
 */
#include "support/ParClavesPrueba.h"

#include "release/FirmaLista.h"
#include "release/FirmaOferta.h"

#include <sodium.h>

#include <vector>

namespace {

std::string base64(const unsigned char* datos, size_t largo)
{
    // The encoded length includes the terminating NUL, so texto.data() is a C string. For example,
    // the 32-byte public key gives 44 characters plus the NUL, and a 64-byte signature gives 88.
    std::vector<char> texto(sodium_base64_ENCODED_LEN(largo, sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(texto.data(), texto.size(), datos, largo, sodium_base64_VARIANT_ORIGINAL);
    return texto.data();
}

} // namespace

ParClavesPrueba::ParClavesPrueba()
{
    static_assert(crypto_sign_SECRETKEYBYTES == sizeof secreta, "an Ed25519 secret key");
    // Called before any use of libsodium.
    FirmaLista::iniciarSodium();
    unsigned char publicaBinaria[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(publicaBinaria, secreta);
    clavePublica = base64(publicaBinaria, sizeof publicaBinaria);
}

ParClavesPrueba::~ParClavesPrueba() { sodium_memzero(secreta, sizeof secreta); }

std::string ParClavesPrueba::firmar(const std::string& datos) const
{
    unsigned char firma[crypto_sign_BYTES];
    // The signature length is fixed at crypto_sign_BYTES, so no length output is requested.
    crypto_sign_detached(firma, nullptr, reinterpret_cast<const unsigned char*>(datos.data()),
                         datos.size(), secreta);
    return base64(firma, sizeof firma);
}

std::string ParClavesPrueba::firmarOferta(int version, const std::string& plataforma,
                                          const std::string& base, const std::string& notas) const
{
    return firmar(FirmaOferta::textoFirmado(version, plataforma, base, notas));
}
