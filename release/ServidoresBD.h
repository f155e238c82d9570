#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

/// The hosts of the release database: the list the launcher was built with,
/// the addresses behind each name, and how the one time budget of the check
/// is shared among them.
class ServidoresBD {
public:
    struct Servidor {
        std::string nombre;   // a host name or a numeric address, without brackets
        unsigned int puerto;  // 0: MySQL's default
    };

    /// The entries of a comma-separated list, in order: "name", "name:port",
    /// an IPv6 address, or "[IPv6 address]:port". Blanks around an entry are
    /// ignored, and so are empty entries; an entry without a port gets
    /// `puertoPorDefecto`.
    static std::vector<Servidor> separar(const std::string& lista, unsigned int puertoPorDefecto);

    /// Every address of `nombre` as numeric text, in the resolver's order.
    /// Empty, with `error` saying why, when the name resolves to none.
    /// Blocks as long as the resolver does.
    static std::vector<std::string> resolver(const std::string& nombre, std::string& error);

    /// Whether `nombre` is a numeric address, which needs no lookup (and so
    /// cannot block).
    static bool esNumerica(const std::string& nombre);

    /// The host text that MySQL++ reads as this address alone: an IPv6
    /// address goes in brackets, or its colons would be taken for a port.
    static std::string paraConexion(const std::string& direccion);

    /// What the next attempt may take of the `restante` time when `pendientes`
    /// attempts (this one included) are still to be made.
    static std::chrono::steady_clock::duration parte(std::chrono::steady_clock::duration restante,
                                                     std::size_t pendientes);
};
