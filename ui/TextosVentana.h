#pragma once

#include <cstddef>
#include <string>

/// Texts as the window shows them: what the table holds made safe for the
/// toolkit, and numbers the same in every locale.
class TextosVentana {
public:
    TextosVentana() = delete;

    /// `texto` as valid UTF-8 without NUL bytes, each invalid byte replaced
    /// by U+FFFD: what the table holds must never make the toolkit complain.
    static std::string textoValido(const std::string& texto);
    /// The valid UTF-8 `texto` cut to at most `maximo` bytes at a character
    /// boundary, with a last line saying how many bytes were left out; whole
    /// when it fits.
    static std::string textoAcotado(const std::string& texto, std::size_t maximo);

    static std::string converString(double valor);
    static std::string converString(int valor);
};
