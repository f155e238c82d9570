#pragma once

#include <string>

/// Where the launcher keeps what is its own: the settings folder and the
/// cache folder under the user's configuration folder, and the files in them.
class RutasLauncher {
public:
    RutasLauncher() = delete;

    static std::string obtenerDireccionConfig();
    static std::string direccionConfig(std::string nombre);
    static std::string obtenerDireccionCache();
    static std::string direccionCache(std::string nombre);

private:
    /// The user's configuration folder; an absolute one only.
    static std::string carpetaUsuario();
};
