/*
 * Supplies the tests' settings, taken from the variables ctest sets or, when these are missing,
 * derived from the build tree's CMakeCache.txt. Also provides helpers for hashing, gzip, reading
 * and listing files, running shell commands and making sure an X display answers. asegurarPantalla
 * may start Xvfb through the source tree's script, and it registers the matching stop with atexit
 * once per process. CarpetaTemporal and VariableTemporal undo in their destructors what their
 * constructors set up, and ConfiguracionAislada points XDG_CONFIG_HOME at its own folder.
 */
#include "support/EntornoPruebas.h"

#include "files/HuellaSha256.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace EntornoPruebas {

namespace {

// The build tree this test executable belongs to: it lives in <build>/bin.
std::string compilacionPropia()
{
    std::error_code error;
    const fs::path ejecutable = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::string();
    // Two parent steps go from bin/executable up to the build root: /b/bin/tests gives /b.
    return ejecutable.parent_path().parent_path().string();
}

std::string entradaCache(const std::string& compilacion, const std::string& clave)
{
    std::ifstream cache(compilacion + "/CMakeCache.txt");
    for (std::string linea; std::getline(cache, linea);) {
        // Cache lines read KEY:TYPE=VALUE. Matching the key plus a colon means FOO:STRING=x
        // matches FOO but not FO, and the value is everything after the first '='.
        if (linea.compare(0, clave.size() + 1, clave + ":") == 0) {
            const size_t igual = linea.find('=');
            if (igual != std::string::npos)
                return linea.substr(igual + 1);
        }
    }
    // A missing cache file or key gives an empty string.
    return std::string();
}

// What the test runner would have set, read from the build tree itself, for a
// run without it (or one whose environment did not arrive).
std::string valorDeCompilacion(const std::string& nombre)
{
    const std::string compilacion = compilacionPropia();
    // Without a cache file, nothing is derived.
    if (compilacion.empty() || !fs::exists(compilacion + "/CMakeCache.txt"))
        return std::string();
    if (nombre == "TARSENVIK_BUILD_DIR")
        return compilacion;
    if (nombre == "TARSENVIK_SOURCE_DIR")
        return entradaCache(compilacion, "CMAKE_HOME_DIRECTORY");
    if (nombre == "TARSENVIK_TEST_DB_PORT")
        return entradaCache(compilacion, "TARSENVIK_UPDATE_DB_PORT");
    if (nombre == "TARSENVIK_TEST_HTTP_PORT")
        return entradaCache(compilacion, "TARSENVIK_TEST_HTTP_PORT");
    if (nombre == "TARSENVIK_TEST_SERVER_DIR") {
        // As tests/CMakeLists.txt names it.
        const std::string puerto = entradaCache(compilacion, "TARSENVIK_UPDATE_DB_PORT");
        // An empty port stays empty rather than giving a folder name that ends in a dash.
        return puerto.empty() ? puerto : "/tmp/tarsenvik-test-server-" + puerto;
    }
    return std::string();
}

} // namespace

std::string variable(const char* nombre)
{
    // An environment value, even an empty one, wins over the build-tree fallback.
    if (const char* valor = std::getenv(nombre))
        return valor;
    const std::string deducido = valorDeCompilacion(nombre);
    // The failure is recorded, but the caller goes on with the empty string.
    if (deducido.empty())
        ADD_FAILURE() << nombre << " is not set: run the tests through ctest";
    return deducido;
}

// atoi gives 0 for an empty or non-numeric value.
int puertoBaseDatos() { return std::atoi(variable("TARSENVIK_TEST_DB_PORT").c_str()); }
int puertoHttp() { return std::atoi(variable("TARSENVIK_TEST_HTTP_PORT").c_str()); }
std::string carpetaServidor() { return variable("TARSENVIK_TEST_SERVER_DIR"); }
std::string carpetaFuentes() { return variable("TARSENVIK_SOURCE_DIR"); }
std::string carpetaCompilacion() { return variable("TARSENVIK_BUILD_DIR"); }

std::string sha256Hex(const std::string& datos)
{
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int largo = 0;
    if (EVP_Digest(datos.data(), datos.size(), hash, &largo, EVP_sha256(), nullptr) != 1)
        ADD_FAILURE() << "SHA-256 failed";
    // Only largo bytes of the buffer, 32 for SHA-256, are turned into hex.
    return HuellaSha256::hexadecimal(std::string(reinterpret_cast<const char*>(hash), largo));
}

std::string copiarClavePrueba(const std::string& carpeta)
{
    const std::string clave = carpeta + "/clave-prueba.key";
    // copy_file with default options throws if the key already exists in carpeta.
    fs::copy_file(carpetaFuentes() + "/tests/data/clave-prueba.key", clave);
    // The copy gets owner read and write only, whatever mode the source had.
    fs::permissions(clave, fs::perms::owner_read | fs::perms::owner_write);
    return clave;
}

std::string bytesAleatorios(std::size_t tamano, unsigned semilla)
{
    // A fixed seed gives the same bytes on every run. Only the low 8 bits of each 32-bit draw are
    // used.
    std::mt19937 generador(semilla);
    std::string texto(tamano, '\0');
    for (char& c : texto)
        c = static_cast<char>(generador() & 0xff);
    return texto;
}

std::string gzip(const std::string& datos)
{
    z_stream flujo{};
    // 16 above the window bits: a gzip wrapper, not zlib's own.
    if (deflateInit2(&flujo, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::string();
    // Sized so that one Z_FINISH call can finish: the worst case for this input plus 32 bytes of
    // margin.
    std::string salida(deflateBound(&flujo, datos.size()) + 32, '\0');
    flujo.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(datos.data()));
    flujo.avail_in = static_cast<uInt>(datos.size());
    flujo.next_out = reinterpret_cast<Bytef*>(&salida[0]);
    flujo.avail_out = static_cast<uInt>(salida.size());
    const int resultado = deflate(&flujo, Z_FINISH);
    salida.resize(flujo.total_out);
    deflateEnd(&flujo);
    // Anything short of Z_STREAM_END gives an empty string instead of partial output.
    return resultado == Z_STREAM_END ? salida : std::string();
}

std::string leerFichero(const std::string& ruta)
{
    std::ifstream fichero(ruta, std::ios::binary);
    std::ostringstream contenido;
    // A missing file gives an empty string, just like an empty file.
    contenido << fichero.rdbuf();
    return contenido.str();
}

void escribirFichero(const std::string& ruta, const std::string& contenido)
{
    // Parent folders are created first; creation failures throw.
    fs::create_directories(fs::path(ruta).parent_path());
    std::ofstream fichero(ruta, std::ios::binary | std::ios::trunc);
    fichero.write(contenido.data(), static_cast<std::streamsize>(contenido.size()));
}

bool existe(const std::string& ruta)
{
    std::error_code error;
    // symlink_status is used, so a dangling link counts as existing.
    return fs::exists(fs::symlink_status(ruta, error));
}

std::vector<std::string> listarFicheros(const std::string& carpeta)
{
    std::vector<std::string> ficheros;
    std::error_code error;
    if (!fs::is_directory(carpeta, error))
        return ficheros;
    for (const auto& entrada : fs::recursive_directory_iterator(carpeta, error)) {
        // is_regular_file follows links, so a link to a file is listed, while folders, including
        // empty ones, are not.
        if (entrada.is_regular_file())
            ficheros.push_back(fs::relative(entrada.path(), carpeta).string());
    }
    // Sorted, so the order does not depend on the directory iteration order.
    std::sort(ficheros.begin(), ficheros.end());
    return ficheros;
}

std::vector<std::pair<std::string, std::string>> instantanea(const std::string& carpeta)
{
    std::vector<std::pair<std::string, std::string>> contenido;
    for (const std::string& relativa : listarFicheros(carpeta))
        contenido.emplace_back(relativa, leerFichero(carpeta + "/" + relativa));
    return contenido;
}

bool enIntegracionContinua()
{
    const char* ci = std::getenv("CI");
    // Only the exact value "true" counts.
    return ci != nullptr && std::string(ci) == "true";
}

bool hayPantalla()
{
    return gdk_display_get_default() != nullptr;
}

int ejecutar(const std::string& orden)
{
    const int estado = std::system(orden.c_str());
    // A command ended by a signal gives -1 instead of an exit code.
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

int ejecutarCapturando(const std::string& orden, std::string& salida)
{
    salida.clear();
    FILE* tuberia = popen(orden.c_str(), "r");
    if (tuberia == nullptr)
        return -1;
    char bloque[512];
    // Reads the command's standard output until end of file, 512 bytes at a time.
    for (size_t leidos; (leidos = std::fread(bloque, 1, sizeof bloque, tuberia)) > 0;)
        salida.append(bloque, leidos);
    // pclose waits for the command and gives its status.
    const int estado = pclose(tuberia);
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

namespace {

// Stops the X server this process started itself, when the process ends.
std::string ordenParadaPantalla;

void pararPantallaPropia()
{
    // Runs at normal process exit, and only if this process started the server.
    if (!ordenParadaPantalla.empty())
        ejecutar(ordenParadaPantalla);
}

} // namespace

bool asegurarPantalla()
{
    const char* pantalla = std::getenv("DISPLAY");
    if (pantalla == nullptr || *pantalla == '\0') {
        ADD_FAILURE() << "DISPLAY is not set: run the tests through ctest";
        return false;
    }
    // If a server already answers within 10 s, nothing is started and no stop is registered.
    if (ejecutar("timeout 10 xdpyinfo >/dev/null 2>&1") == 0)
        return true;
    const std::string guion = carpetaFuentes() + "/tests/support/xvfb";
    // The display name is single-quoted for the shell.
    if (ejecutar(guion + " start '" + pantalla + "' >/dev/null") != 0) {
        ADD_FAILURE() << "cannot start Xvfb on " << pantalla;
        return false;
    }
    // Registered once, so repeated calls do not stack atexit handlers.
    if (ordenParadaPantalla.empty()) {
        ordenParadaPantalla = guion + " stop '" + pantalla + "' >/dev/null 2>&1";
        std::atexit(pararPantallaPropia);
    }
    return true;
}

void dormirMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

ConfiguracionAislada::ConfiguracionAislada()
{
    // The 1 replaces any existing value for the rest of the process.
    setenv("XDG_CONFIG_HOME", carpeta.ruta().c_str(), 1);
}

CarpetaTemporal::CarpetaTemporal()
{
    std::string plantilla = (fs::temp_directory_path() / "tarsenvik-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the string serves as its buffer.
    if (mkdtemp(&plantilla[0]) == nullptr)
        ADD_FAILURE() << "cannot create a scratch folder";
    camino = plantilla;
}

CarpetaTemporal::~CarpetaTemporal()
{
    std::error_code error;
    // Tests make folders read-only; give the permissions back before removing.
    for (const auto& entrada : fs::recursive_directory_iterator(camino, error))
        fs::permissions(entrada.path(), fs::perms::owner_all, fs::perm_options::add, error);
    // With an error code, a folder that is already gone or cannot be removed does not throw from
    // the destructor.
    fs::remove_all(camino, error);
}

VariableTemporal::VariableTemporal(const char* nombre, const std::string& valor)
    : nombre(nombre), habia(std::getenv(nombre) != nullptr)
{
    // Copied now, because a later setenv may change the storage that getenv pointed to.
    if (habia)
        anterior = std::getenv(nombre);
    setenv(nombre, valor.c_str(), 1);
}

VariableTemporal::~VariableTemporal()
{
    // Restores the exact earlier value, an empty one included, or removes the variable if it was
    // not set before.
    if (habia)
        setenv(nombre.c_str(), anterior.c_str(), 1);
    else
        unsetenv(nombre.c_str());
}

} // namespace EntornoPruebas
