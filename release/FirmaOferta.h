#pragma once

#include <string>

/// The signature of a release offer: a row of the release table signed by the
/// release key, so that its number, platform, base URL and notes are the
/// publisher's. Ed25519, the signature in standard base64, as for file lists.
namespace FirmaOferta {

/// The exact bytes a row's signature covers: "tarsenvik-offer-v1", the
/// release number in decimal, the platform and the base URL, each ended by a
/// line feed, then the notes to the end with no terminator.
std::string textoFirmado(int version, const std::string& plataforma, const std::string& base,
                         const std::string& notas);

/// False when the platform or the base URL holds a line feed: the bytes would
/// no longer tell where one value ends and the next begins (a base URL could
/// hand its tail to the notes), so such a row carries no valid signature.
bool firmable(const std::string& plataforma, const std::string& base);

/// True when `firma` (base64) signs the offer of these values for the holder
/// of `clave` (base64 of the Ed25519 public key). A missing or malformed
/// signature is simply not a valid one.
bool verificar(int version, const std::string& plataforma, const std::string& base,
               const std::string& notas, const std::string& firma, const std::string& clave);

} // namespace FirmaOferta
