/*
 * Static helpers for the launcher: settings and cache paths under the user's configuration folder,
 * paths of layout files and icons, and layout loading. It also cleans and cuts UTF-8 texts, writes
 * numbers the same in every locale, and provides the window's event pump and a blocking error
 * dialog. The paced refresh keeps one clock shared by all its callers.
 */
#include "ui/UtilesLauncher.h"

#include "platform/Plataforma.h"

#include <giomm/file.h>
#include <glibmm/fileutils.h>
#include <glibmm/miscutils.h>
#include <gtkmm/main.h>
#include <gtkmm/messagedialog.h>

#include <chrono>
#include <iostream>
#include <locale>
#include <sstream>

namespace {

// Both folders live under the user's configuration folder, the cache included.
const char* const carpetaConfig = "tarsenviklauncher";
const char* const carpetaCache = "datosTarsenvik";

} // namespace

std::string UtilesLauncher::carpetaUsuario()
{
    // A relative XDG_CONFIG_HOME would put the settings wherever the launcher
    // was started from; the base directory rules say to ignore it.
    const std::string carpeta = Glib::get_user_config_dir();
    if (Glib::path_is_absolute(carpeta))
        return carpeta;
    // This falls back to ~/.config under the home folder, the base directory default.
    return Glib::build_filename(Glib::get_home_dir(), ".config");
}

std::string UtilesLauncher::obtenerDireccionConfig()
{
    return Glib::build_filename(carpetaUsuario(), carpetaConfig);
}

std::string UtilesLauncher::direccionConfig(std::string nombre)
{
    return Glib::build_filename(obtenerDireccionConfig(), nombre);
}

std::string UtilesLauncher::obtenerDireccionCache()
{
    return Glib::build_filename(carpetaUsuario(), carpetaCache);
}

std::string UtilesLauncher::direccionCache(std::string nombre)
{
    return Glib::build_filename(obtenerDireccionCache(), nombre);
}

bool UtilesLauncher::borraFicheroSistema(std::string ruta)
{
    // A folder is never removed here and counts as done, as does a path that is missing or not a
    // regular file.
    if (Glib::file_test(ruta, Glib::FILE_TEST_IS_DIR))
        return true;
    if (!Glib::file_test(ruta, Glib::FILE_TEST_IS_REGULAR))
        return true;
    try {
        // Gio reports failures such as a denied permission as Glib::Error. The caller sees them
        // only through the false result.
        Gio::File::create_for_path(ruta)->remove();
        return true;
    } catch (const Glib::Error&) {
        std::cout << "Error while deleting the file" << std::endl;
        return false;
    }
}

std::string UtilesLauncher::getDataDir()
{
    return Glib::build_filename(Plataforma::directorioInstalacion(), "src");
}

std::string UtilesLauncher::getGladeFile(std::string nombre)
{
    return Glib::build_filename(getDataDir(), "Glade", nombre);
}

std::string UtilesLauncher::getIconoFile(std::string nombre)
{
    return Glib::build_filename(getDataDir(), "Iconos", nombre);
}

Glib::RefPtr<Gnome::Glade::Xml> UtilesLauncher::cargarGlade(const std::string& fichero,
                                                            const char* raiz)
{
    try {
        // An empty root name loads the whole file.
        return Gnome::Glade::Xml::create(fichero, raiz ? raiz : "", "");
    } catch (const Glib::Exception& error) {
        // Gnome::Glade::XmlError for a missing or broken layout file.
        std::cerr << error.what() << std::endl;
    }
    return Glib::RefPtr<Gnome::Glade::Xml>();
}

std::string UtilesLauncher::textoValido(const std::string& texto)
{
    // GLib replaces each invalid byte, a NUL included, with U+FFFD.
    gchar* valido = g_utf8_make_valid(texto.data(), static_cast<gssize>(texto.size()));
    // The result has no NUL, so building from the C string keeps every byte. GLib allocated the
    // copy, so it is freed with g_free.
    const std::string resultado(valido);
    g_free(valido);
    return resultado;
}

std::string UtilesLauncher::textoAcotado(const std::string& texto, std::size_t maximo)
{
    if (texto.size() <= maximo)
        return texto;
    // Starting at maximo checks the byte just after the kept part. If that byte begins a
    // character, the cut at maximo is already clean.
    std::size_t corte = maximo;
    // Back to the first byte of a character: continuation bytes are 10xxxxxx.
    while (corte > 0 && (static_cast<unsigned char>(texto[corte]) & 0xC0) == 0x80)
        --corte;
    // Example: "añb" is 61 C3 B1 62. With maximo 2, texto[2] is B1, a continuation byte, so corte
    // moves back to 1 and the result is "a" plus "[3 more bytes of the notes are not shown]".
    return texto.substr(0, corte) + "\n[" + std::to_string(texto.size() - corte)
           + " more bytes of the notes are not shown]";
}

std::string UtilesLauncher::converString(double valor)
{
    // The point stays a point whatever the user's locale.
    std::ostringstream texto;
    texto.imbue(std::locale::classic());
    // The default precision is six significant digits: 1234.5678 becomes "1234.57", and very large
    // or small values use exponent form.
    texto << valor;
    return texto.str();
}

std::string UtilesLauncher::converString(int valor)
{
    std::ostringstream texto;
    // The classic locale also keeps digit grouping out, so 12345 stays "12345".
    texto.imbue(std::locale::classic());
    texto << valor;
    return texto.str();
}

void UtilesLauncher::actualizarInterfaz()
{
    // iteration(true) would block only with nothing pending, which the loop test rules out.
    while (Gtk::Main::events_pending())
        Gtk::Main::iteration(true);
}

bool UtilesLauncher::refrescarInterfaz()
{
    // One clock for the one window, whoever refreshes it.
    static std::chrono::steady_clock::time_point ultimoRefresco;
    const auto ahora = std::chrono::steady_clock::now();
    // The default time point is the clock's epoch, so the first call always refreshes.
    if (ahora - ultimoRefresco < std::chrono::milliseconds(refrescoMs))
        return false;
    ultimoRefresco = ahora;
    actualizarInterfaz();
    return true;
}

void UtilesLauncher::dialogoError(std::string mensaje, std::string titulo)
{
    Gtk::MessageDialog dialogo(Glib::ustring(mensaje), false, Gtk::MESSAGE_ERROR,
                               Gtk::BUTTONS_CLOSE, false);
    try {
        dialogo.set_icon_from_file(getIconoFile("error.png"));
    } catch (const Glib::Error&) {
        // Without its icon the dialog still tells the user what happened.
    }
    dialogo.set_title(Glib::ustring(titulo));
    // run() blocks in a nested main loop until the user closes the dialog.
    dialogo.run();
}
