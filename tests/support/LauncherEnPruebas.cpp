/*
 * Builds a scratch installation of the launcher binary with its src folder and, optionally, a
 * recording application. The configuration folder lives in a separate scratch folder. arrancar
 * forks and execs the launcher with a controlled environment and set of descriptors. esperarFin
 * and enMarcha reap the child and record its status, and the destructor kills any child still
 * running. Windows are found and driven through xdotool and Xlib, and the recorder's files are
 * parsed back into argument and descriptor lists. fijarVariable, comoUsuario and
 * fijarCarpetaTrabajo affect only the starts made after them.
 */
#include "support/LauncherEnPruebas.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

// Xlib's macros (None, Bool, Status) clash with other headers: it comes last.
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using namespace EntornoPruebas;

// These initialisers rely on carpeta and fuera being declared before raiz and rutaConfiguracion,
// so both folders already exist when they run.
LauncherEnPruebas::LauncherEnPruebas(bool conAplicacion, const std::string& ejecutable)
    : raiz(carpeta.ruta()), rutaConfiguracion(fuera / "config"), proceso(-1), estado(-1)
{
    // Without an X server the launcher could offer nothing at all.
    asegurarPantalla();
    const std::string compilacion = carpetaCompilacion();
    fs::create_directories(carpeta / "bin");
    fs::create_directories(configuracion());
    // A copy, not a link: the launcher finds its installation from its own path.
    fs::copy_file(compilacion + "/bin/" + ejecutable, binario());
    fs::copy(compilacion + "/src", carpeta / "src", fs::copy_options::recursive);
    if (conAplicacion)
        fs::copy_file(compilacion + "/tests/tarsenvik-recorder", carpeta / "bin/tarsenvik.exe");
}

// Copies nothing: it shares raiz, and so arranques.txt, and the configuration path, while its own
// carpeta and fuera receive its stdout, stderr and descriptor record.
LauncherEnPruebas::LauncherEnPruebas(Segundo, const LauncherEnPruebas& misma)
    : raiz(misma.raiz), rutaConfiguracion(misma.rutaConfiguracion), proceso(-1), estado(-1)
{
}

LauncherEnPruebas::~LauncherEnPruebas()
{
    if (proceso > 0) {
        // The child is reaped after the kill so no zombie outlives the test.
        kill(proceso, SIGKILL);
        waitpid(proceso, nullptr, 0);
    }
}

std::string LauncherEnPruebas::instalacion() const { return raiz; }
std::string LauncherEnPruebas::binario() const { return raiz + "/bin/tarsenvik-launcher"; }
std::string LauncherEnPruebas::configuracion() const { return rutaConfiguracion; }
std::string LauncherEnPruebas::carpetaAjustes() const { return configuracion() + "/tarsenviklauncher"; }
std::string LauncherEnPruebas::carpetaCache() const { return configuracion() + "/datosTarsenvik"; }
std::string LauncherEnPruebas::ficheroAjustes() const { return carpetaAjustes() + "/datosVersion1.dat"; }

void LauncherEnPruebas::escribirAjustes(int version, const std::string& direccion)
{
    // Layout: the version is stored little-endian in bytes 0-3 and the address starts at byte 4.
    // For example, version 2 gives 02 00 00 00, and the bytes after the address stay zero.
    std::string imagen(156, '\0');
    const auto numero = static_cast<uint32_t>(version);
    for (int b = 0; b < 4; ++b)
        imagen[b] = static_cast<char>((numero >> (8 * b)) & 0xff);
    imagen.replace(4, direccion.size(), direccion);
    fs::create_directories(carpetaAjustes());
    escribirFichero(ficheroAjustes(), imagen);
}

int LauncherEnPruebas::versionAjustes() const
{
    const std::string imagen = leerFichero(ficheroAjustes());
    if (imagen.size() < 4)
        return -1;
    uint32_t numero = 0;
    for (int b = 0; b < 4; ++b)
        numero |= static_cast<uint32_t>(static_cast<unsigned char>(imagen[b])) << (8 * b);
    return static_cast<int>(numero);
}

void LauncherEnPruebas::fijarVariable(const std::string& nombre, std::optional<std::string> valor)
{
    // Entries are kept and applied in call order, so a later call for the same name wins.
    variables.emplace_back(nombre, std::move(valor));
}

void LauncherEnPruebas::arrancar(const std::vector<std::string>& argumentos,
                                 const std::vector<std::pair<std::string, std::string>>& entorno,
                                 const std::vector<int>& heredados)
{
    const std::string ruta = binario();
    const std::string registro = raiz + "/arranques.txt";
    const std::string salidaRuta = carpeta / "stdout.txt";
    const std::string erroresRuta = carpeta / "stderr.txt";
    proceso = fork();
    // If fork fails, proceso stays -1 and the assertion returns from arrancar.
    ASSERT_GE(proceso, 0);
    if (proceso == 0) {
        // Order of precedence: these fixed values are set first, then the fijarVariable entries,
        // which may override them, then entorno, which overrides everything.
        setenv("XDG_CONFIG_HOME", configuracion().c_str(), 1);
        setenv("TARSENVIK_RECORD", registro.c_str(), 1);
        setenv("TARSENVIK_RECORD_FDS", (fuera / "descriptores.txt").c_str(), 1);
        // The application is found beside the launcher or on PATH: keep PATH free of it.
        setenv("PATH", "/usr/bin:/bin", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        for (const auto& [nombre, valor] : variables) {
            if (valor)
                setenv(nombre.c_str(), valor->c_str(), 1);
            else
                unsetenv(nombre.c_str());
        }
        // A failed chdir exits with 126 and a failed execv with 127, so estadoSalida tells the two
        // apart.
        if (!carpetaTrabajo.empty() && chdir(carpetaTrabajo.c_str()) != 0)
            _exit(126);
        for (const auto& [nombre, valor] : entorno)
            setenv(nombre.c_str(), valor.c_str(), 1);
        // Both files are truncated on each start, so salida() and errores() show only the latest
        // start of this object.
        const int out = open(salidaRuta.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(erroresRuta.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        // A user's launcher starts with the three standard descriptors; the
        // test process's own stay behind, but for those handed on.
        std::vector<int> dados(heredados);
        std::sort(dados.begin(), dados.end());
        // Walks the sorted list, closing each gap and clearing close-on-exec on each kept
        // descriptor. For example, with {7,5}, descriptors 3-4 are closed, 5 is kept, 6 is closed,
        // 7 is kept and everything from 8 up is closed. Numbers below 3 and duplicates change
        // nothing.
        unsigned int desde = 3;
        for (const int dado : dados) {
            if (dado < 3)
                continue;
            if (static_cast<unsigned int>(dado) > desde)
                close_range(desde, static_cast<unsigned int>(dado) - 1, 0);
            fcntl(dado, F_SETFD, 0);
            desde = static_cast<unsigned int>(dado) + 1;
        }
        close_range(desde, ~0U, 0);
        std::vector<std::string> todos;
        // With a user set, setpriv becomes argv[0]; it switches real and effective uid and gid and
        // clears the supplementary groups before it execs the launcher.
        if (!usuario.empty())
            todos = {"/usr/bin/setpriv", "--reuid=" + usuario, "--regid=" + usuario,
                     "--clear-groups", "--"};
        todos.push_back(ruta);
        todos.insert(todos.end(), argumentos.begin(), argumentos.end());
        std::vector<char*> argv;
        for (std::string& a : todos)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit rather than exit, so the child neither runs the test process's atexit handlers nor
        // flushes its copied stdio buffers.
        _exit(127);
    }
}

bool LauncherEnPruebas::esperarFin(std::chrono::milliseconds limite)
{
    if (proceso <= 0)
        return true;
    int estadoBruto = 0;
    const bool terminado = esperar(
        [&] { return waitpid(proceso, &estadoBruto, WNOHANG) == proceso; }, limite);
    if (!terminado) {
        // On timeout the child is killed and reaped, and estado keeps its previous value.
        kill(proceso, SIGKILL);
        waitpid(proceso, nullptr, 0);
        proceso = -1;
        return false;
    }
    proceso = -1;
    // A normal exit gives its status, and death by a signal gives 128 plus the signal, as a shell
    // reports it; for example, SIGKILL gives 137.
    estado = WIFEXITED(estadoBruto) ? WEXITSTATUS(estadoBruto) : 128 + WTERMSIG(estadoBruto);
    return true;
}

bool LauncherEnPruebas::enMarcha()
{
    if (proceso <= 0)
        return false;
    int estadoBruto = 0;
    // Any result other than the child's pid, whether 0 while it runs or -1, counts as still
    // running.
    if (waitpid(proceso, &estadoBruto, WNOHANG) != proceso)
        return true;
    proceso = -1;
    estado = WIFEXITED(estadoBruto) ? WEXITSTATUS(estadoBruto) : 128 + WTERMSIG(estadoBruto);
    return false;
}

std::string LauncherEnPruebas::salida() const { return leerFichero(carpeta / "stdout.txt"); }
std::string LauncherEnPruebas::errores() const { return leerFichero(carpeta / "stderr.txt"); }

unsigned long LauncherEnPruebas::esperarVentana(const std::string& titulo,
                                                std::chrono::milliseconds limite)
{
    // The limit goes to timeout in seconds, for example 10000 ms becomes "10.000000". --sync waits
    // for a match, ^...$ requires the exact title, and head keeps the first id.
    const std::string orden = "timeout " + std::to_string(limite.count() / 1000.0)
                              + " xdotool search --sync --onlyvisible --name '^" + titulo
                              + "$' 2>/dev/null | head -n 1";
    FILE* tuberia = popen(orden.c_str(), "r");
    if (tuberia == nullptr)
        return 0;
    char linea[64] = {};
    const bool leida = std::fgets(linea, sizeof linea, tuberia) != nullptr;
    pclose(tuberia);
    // With no output the result is 0.
    return leida ? std::strtoul(linea, nullptr, 10) : 0;
}

unsigned long LauncherEnPruebas::ventanaOFin(const std::string& titulo,
                                             std::chrono::milliseconds limite)
{
    unsigned long ventana = 0;
    esperar(
        [&] {
            // The process is checked before each search, so a launcher that ends without a window
            // stops the wait early. Each search is capped at 300 ms, so the whole wait can overrun
            // limite by about one search.
            if (!enMarcha())
                return true;
            ventana = esperarVentana(titulo, std::chrono::milliseconds(300));
            return ventana != 0;
        },
        limite);
    return ventana;
}

bool LauncherEnPruebas::hayVentana(const std::string& titulo)
{
    // xdotool search exits with 0 only when a window matched; timeout 5 bounds the wait if the X
    // server hangs.
    return ejecutar("timeout 5 xdotool search --onlyvisible --name '^" + titulo
                    + "$' >/dev/null 2>&1")
           == 0;
}

unsigned long LauncherEnPruebas::idVentana(const std::string& titulo)
{
    std::string salida;
    ejecutarCapturando("timeout 5 xdotool search --onlyvisible --name '^" + titulo
                           + "$' 2>/dev/null | head -n 1",
                       salida);
    // Empty output converts to 0.
    return std::strtoul(salida.c_str(), nullptr, 10);
}

const std::vector<std::string>& LauncherEnPruebas::ficherosArnes()
{
    static const std::vector<std::string> ficheros = {"arranques.txt", "stdout.txt", "stderr.txt"};
    return ficheros;
}

void LauncherEnPruebas::pulsar(unsigned long ventana, const std::string& teclas)
{
    ASSERT_NE(ventana, 0ul);
    const std::string id = std::to_string(ventana);
    std::string mensajes;
    // A failing key counts only if the window still answers getwindowname, that is, when the key
    // did not close it.
    const int resultado =
        ejecutarCapturando("timeout 10 xdotool key --window " + id + " " + teclas + " 2>&1",
                           mensajes);
    // A key that ends the launcher destroys its window while the key is still
    // down; xdotool then fails on the release, after the press has arrived.
    if (resultado != 0 && ejecutar("xdotool getwindowname " + id + " >/dev/null 2>&1") == 0)
        ADD_FAILURE() << "xdotool key " << teclas << " failed (" << resultado << "): " << mensajes;
}

void LauncherEnPruebas::cerrarDesdeTitulo(unsigned long ventana)
{
    ASSERT_NE(ventana, 0ul);
    // Opens a connection of its own on DISPLAY, independent of any GTK connection in the process.
    Display* pantalla = XOpenDisplay(nullptr);
    ASSERT_NE(pantalla, nullptr);
    XEvent evento;
    std::memset(&evento, 0, sizeof evento);
    evento.xclient.type = ClientMessage;
    evento.xclient.window = ventana;
    // This is the ICCCM close request: a WM_PROTOCOLS client message with WM_DELETE_WINDOW in the
    // first long, hence format 32.
    evento.xclient.message_type = XInternAtom(pantalla, "WM_PROTOCOLS", False);
    evento.xclient.format = 32;
    evento.xclient.data.l[0] = static_cast<long>(XInternAtom(pantalla, "WM_DELETE_WINDOW", False));
    evento.xclient.data.l[1] = CurrentTime;
    XSendEvent(pantalla, ventana, False, NoEventMask, &evento);
    XFlush(pantalla);
    XCloseDisplay(pantalla);
}

std::vector<std::vector<int>> LauncherEnPruebas::descriptoresAplicacion() const
{
    std::vector<std::vector<int>> arranques;
    // The file holds one line per start, with the numbers separated by whitespace; an empty line
    // yields an empty vector.
    std::istringstream registro(leerFichero(fuera / "descriptores.txt"));
    for (std::string linea; std::getline(registro, linea);) {
        std::istringstream numeros(linea);
        std::vector<int> descriptores;
        for (int numero; numeros >> numero;)
            descriptores.push_back(numero);
        arranques.push_back(descriptores);
    }
    return arranques;
}

std::vector<std::vector<std::string>> LauncherEnPruebas::arranquesAplicacion() const
{
    std::vector<std::vector<std::string>> arranques;
    std::istringstream registro(leerFichero(raiz + "/arranques.txt"));
    std::vector<std::string> actual;
    for (std::string linea; std::getline(registro, linea);) {
        // A start ends at its "--end--" marker; lines after the last marker are not returned.
        if (linea == "--end--") {
            arranques.push_back(actual);
            actual.clear();
        } else {
            actual.push_back(linea);
        }
    }
    return arranques;
}

void LauncherEnPruebas::comoUsuario(const std::string& nombre)
{
    // The user is created only when id fails, then id confirms it exists. If either step fails,
    // usuario stays unchanged and later starts run as the test's own user.
    if (std::system(("id -u " + nombre + " >/dev/null 2>&1 || useradd --system --no-create-home "
                     "--shell /usr/sbin/nologin " + nombre + " >/dev/null 2>&1").c_str())
            != 0
        || std::system(("id -u " + nombre + " >/dev/null 2>&1").c_str()) != 0) {
        ADD_FAILURE() << "cannot make the ordinary user " << nombre;
        return;
    }
    for (const std::string& carpetaPropia : {raiz, fuera.ruta()}) {
        // Both the installation and the outside folder, which holds the configuration and the
        // descriptor record, are handed over. A trailing colon after the name sets that user's
        // login group.
        if (std::system(("chown -R " + nombre + ": '" + carpetaPropia + "'").c_str()) != 0)
            ADD_FAILURE() << "cannot give " << carpetaPropia << " to " << nombre;
    }
    // This is reached even when a chown failed; that case is reported only through ADD_FAILURE.
    usuario = nombre;
}
