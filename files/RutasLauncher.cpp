#include "files/RutasLauncher.h"

#include <glibmm/miscutils.h>

namespace {

const char* const carpetaConfig = "tarsenviklauncher";
const char* const carpetaCache = "datosTarsenvik";

} // namespace

std::string RutasLauncher::carpetaUsuario()
{
    // A relative XDG_CONFIG_HOME would put the settings wherever the launcher
    // was started from; the base directory rules say to ignore it.
    const std::string carpeta = Glib::get_user_config_dir();
    if (Glib::path_is_absolute(carpeta))
        return carpeta;
    return Glib::build_filename(Glib::get_home_dir(), ".config");
}

std::string RutasLauncher::obtenerDireccionConfig()
{
    return Glib::build_filename(carpetaUsuario(), carpetaConfig);
}

std::string RutasLauncher::direccionConfig(std::string nombre)
{
    return Glib::build_filename(obtenerDireccionConfig(), nombre);
}

std::string RutasLauncher::obtenerDireccionCache()
{
    return Glib::build_filename(carpetaUsuario(), carpetaCache);
}

std::string RutasLauncher::direccionCache(std::string nombre)
{
    return Glib::build_filename(obtenerDireccionCache(), nombre);
}
