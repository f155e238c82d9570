#pragma once

#include <string>

/// Release folder URLs as the launcher requests and prints them. The base URL
/// comes from the release table: it may hold line breaks that would forge
/// console lines, and a password that must never reach the console.
class DireccionWeb {
public:
    DireccionWeb() = delete;

    /// `url` with every control character and DEL percent-encoded; the rest
    /// stays as it is.
    static std::string codificarControles(const std::string& url);

    /// `url` as the console shows it: the password of a "user:password@"
    /// part replaced by "***".
    static std::string paraMostrar(const std::string& url);
};
