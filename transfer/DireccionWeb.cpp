/*
 * Rewrites update-server URLs for the launcher in two ways. codificarControles turns control bytes
 * into percent escapes so that no URL can break console lines. paraMostrar hides the password
 * inside a user:password@ part before the URL is shown.
 */
#include "transfer/DireccionWeb.h"

namespace {

bool esControl(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

} // namespace

std::string DireccionWeb::codificarControles(const std::string& url)
{
    static const char hexadecimal[] = "0123456789ABCDEF";
    std::string codificada;
    codificada.reserve(url.size());
    for (const char c : url) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (!esControl(byte)) {
            codificada += c;
            continue;
        }
        codificada += '%';
        // The high nibble comes first, then the low one, so a newline (0x0A) becomes "%0A".
        codificada += hexadecimal[byte >> 4];
        codificada += hexadecimal[byte & 0x0f];
    }
    return codificada;
}

std::string DireccionWeb::paraMostrar(const std::string& url)
{
    const std::string::size_type esquema = url.find("://");
    if (esquema == std::string::npos)
        return url;
    const std::string::size_type inicio = esquema + 3;
    std::string::size_type fin = url.find_first_of("/?#", inicio);
    if (fin == std::string::npos)
        fin = url.size();
    // The host follows the last "@": a password may hold "@" itself.
    const std::string::size_type arroba = url.rfind('@', fin - 1);
    if (arroba == std::string::npos || arroba < inicio)
        return url;
    const std::string::size_type dosPuntos = url.find(':', inicio);
    // A colon after the "@" belongs to the host's port, not to a password.
    if (dosPuntos == std::string::npos || dosPuntos > arroba)
        return url;
    return url.substr(0, dosPuntos + 1) + "***" + url.substr(arroba);
}
