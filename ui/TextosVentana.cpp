#include "ui/TextosVentana.h"

#include <glib.h>

#include <locale>
#include <sstream>

std::string TextosVentana::textoValido(const std::string& texto)
{
    // GLib replaces each invalid byte, a NUL included, with U+FFFD.
    gchar* valido = g_utf8_make_valid(texto.data(), static_cast<gssize>(texto.size()));
    const std::string resultado(valido);
    g_free(valido);
    return resultado;
}

std::string TextosVentana::textoAcotado(const std::string& texto, std::size_t maximo)
{
    if (texto.size() <= maximo)
        return texto;
    std::size_t corte = maximo;
    // Back to the first byte of a character: continuation bytes are 10xxxxxx.
    while (corte > 0 && (static_cast<unsigned char>(texto[corte]) & 0xC0) == 0x80)
        --corte;
    return texto.substr(0, corte) + "\n[" + std::to_string(texto.size() - corte)
           + " more bytes of the notes are not shown]";
}

std::string TextosVentana::converString(double valor)
{
    // The point stays a point whatever the user's locale.
    std::ostringstream texto;
    texto.imbue(std::locale::classic());
    texto << valor;
    return texto.str();
}

std::string TextosVentana::converString(int valor)
{
    std::ostringstream texto;
    texto.imbue(std::locale::classic());
    texto << valor;
    return texto.str();
}
