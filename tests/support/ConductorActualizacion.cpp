/*
 * Publishes test releases on the update server, takes the launcher through an update by key
 * presses, and compares installations as maps from relative path to content. nuevaVersion hands
 * out numbers from primera upward and records each one in publicadas. The destructor empties the
 * server's release table and then removes those release folders. publicar stages files in the
 * object's scratch folder and runs the server's tool, while publicarLista writes a list and its
 * files straight into the release folder. actualizar builds on aceptarOferta, and instalacion
 * builds on arbol, whose files pass through huella so that diferencias prints short messages.
 */
#include "support/ConductorActualizacion.h"

#include "support/LauncherEnPruebas.h"
#include "support/ServidorPruebas.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using namespace EntornoPruebas;
using namespace std::chrono_literals;

ConductorActualizacion::ConductorActualizacion(int primera) : primera(primera) {}

ConductorActualizacion::~ConductorActualizacion()
{
    // The table is emptied first. Folder removal reports through error, so a missing folder does
    // not throw here.
    ServidorPruebas::vaciarVersiones();
    std::error_code error;
    for (const int version : publicadas)
        fs::remove_all(carpetaVersion(version), error);
}

int ConductorActualizacion::nuevaVersion()
{
    // Numbers follow the count handed out so far: with primera 40, the third call returns 42.
    const int version = primera + static_cast<int>(publicadas.size());
    publicadas.push_back(version);
    std::error_code error;
    // A folder already under that number is removed, so the release starts empty.
    fs::remove_all(carpetaVersion(version), error);
    return version;
}

std::string ConductorActualizacion::carpetaVersion(int version)
{
    return ServidorPruebas::carpetaWww() + "/win32/" + std::to_string(version);
}

void ConductorActualizacion::publicar(int version, const std::map<std::string, std::string>& ficheros)
{
    // Sources go under release-N in the scratch folder; a key holding subfolders gets them created
    // by escribirFichero.
    const std::string origen = carpeta / ("release-" + std::to_string(version));
    for (const auto& [ruta, datos] : ficheros)
        escribirFichero(origen + "/" + ruta, datos);
    // ASSERT_EQ returns only from this function, so the caller goes on unless it checks for fatal
    // failures.
    ASSERT_EQ(ServidorPruebas::publicar(origen, version, "Notes of " + std::to_string(version)),
              0);
}

void ConductorActualizacion::publicarLista(int version, const std::string& lista,
                                           const std::map<std::string, std::string>& ficheros,
                                           const std::string& base)
{
    // The list is served exactly as written, with each file at its URL path below the release
    // folder.
    escribirFichero(carpetaVersion(version) + "/" + nombreXml, lista);
    for (const auto& [ruta, datos] : ficheros)
        escribirFichero(carpetaVersion(version) + "/" + ruta, datos);
    // An empty base points the row at the test server's own URL.
    ServidorPruebas::insertarVersion(version, "win32", "Notes",
                                     base.empty() ? ServidorPruebas::urlBase() : base);
}

std::string ConductorActualizacion::listaXml(const Entradas& entradas, const std::string& relleno)
{
    // relleno is inserted verbatim after the root tag, and names and paths are not escaped, so a
    // test can place any markup.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instalacion>\n" + relleno;
    for (const auto& [nombre, ruta] : entradas)
        xml += "  <fichero nombre=\"" + nombre + "\" ruta=\"" + ruta + "\"/>\n";
    return xml + "</instalacion>\n";
}

unsigned long ConductorActualizacion::aceptarOferta(
    LauncherEnPruebas& launcher, const std::vector<std::string>& argumentos,
    const std::vector<std::pair<std::string, std::string>>& entorno)
{
    launcher.arrancar(argumentos, entorno);
    // Waits up to 10 s for a window titled tituloVentana; 0 means it never showed.
    const unsigned long ventana = launcher.esperarVentana(tituloVentana, 10s);
    if (ventana == 0) {
        ADD_FAILURE() << "the release was not offered";
        launcher.esperarFin(0ms);
        return 0;
    }
    LauncherEnPruebas::pulsar(ventana, "alt+u");
    return ventana;
}

ConductorActualizacion::Fin ConductorActualizacion::actualizar(
    LauncherEnPruebas& launcher, int version, const std::vector<std::string>& argumentos,
    const std::function<void()>& mientras)
{
    // Only the arguments are passed, so the launcher gets no extra environment.
    const unsigned long ventana = aceptarOferta(launcher, argumentos);
    if (ventana == 0)
        return Fin::Ninguno;

    Fin fin = Fin::Ninguno;
    // Probes until a result shows or the launcher exits, for at most 20 s. mientras runs first on
    // each probe.
    esperar(
        [&] {
            mientras();
            // Reaching the stored version wins over an error dialog seen in the same probe.
            if (launcher.versionAjustes() == version)
                fin = Fin::Completada;
            else if (LauncherEnPruebas::hayVentana(tituloError))
                fin = Fin::DialogoError;
            // If the launcher exits with neither result, fin stays Ninguno and the last branch
            // below records the failure.
            return fin != Fin::Ninguno || !launcher.enMarcha();
        },
        20s);

    if (fin == Fin::Completada) {
        // The close button becomes active just after the number is stored.
        for (int intento = 0; intento < 20 && launcher.enMarcha(); ++intento) {
            // Up to 20 presses, each followed by a wait of up to 500 ms, so about 10 s, ending as
            // soon as the launcher has stopped.
            LauncherEnPruebas::pulsar(ventana, "alt+c");
            esperar([&] { return !launcher.enMarcha(); }, 500ms);
        }
    } else if (fin == Fin::DialogoError) {
        // hayVentana only tells that the dialog exists, so its id is fetched here before Close is
        // pressed.
        const unsigned long dialogo = launcher.esperarVentana(tituloError, 5s);
        LauncherEnPruebas::pulsar(dialogo, "alt+c");
    } else {
        ADD_FAILURE() << "the run neither completed nor showed the error dialog";
    }
    // Every branch, the failure one included, waits up to 15 s, so that on return the launcher has
    // ended or a failure is recorded.
    if (!launcher.esperarFin(15s))
        ADD_FAILURE() << "the launcher did not end";
    return fin;
}

ConductorActualizacion::Arbol ConductorActualizacion::arbol(const std::string& raiz)
{
    Arbol contenido;
    std::error_code error;
    // A missing root, or one that is not a folder, gives an empty tree rather than a failure.
    if (!fs::is_directory(raiz, error))
        return contenido;
    // Iteration reports through error and stops at the first one, keeping the entries seen so far.
    for (auto it = fs::recursive_directory_iterator(raiz, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string relativa = fs::relative(it->path(), raiz).string();
        // symlink_status does not follow links, so a link is recorded as a link, and a link to a
        // folder is not descended.
        const fs::file_status estado = it->symlink_status();
        if (fs::is_symlink(estado))
            contenido[relativa] = "link:" + fs::read_symlink(it->path(), error).string();
        else if (fs::is_directory(estado))
            contenido[relativa] = "folder";
        else if (fs::is_regular_file(estado))
            contenido[relativa] = huella(leerFichero(it->path().string()));
        else
            contenido[relativa] = "other";
    }
    return contenido;
}

ConductorActualizacion::Arbol ConductorActualizacion::instalacion(const LauncherEnPruebas& launcher)
{
    Arbol contenido = arbol(launcher.instalacion());
    for (auto it = contenido.begin(); it != contenido.end();) {
        // rfind at position 0 is a prefix test, so "config/a" is dropped while "configs" stays.
        bool fuera = it->first == "config" || it->first.rfind("config/", 0) == 0;
        // Harness files are matched by exact relative path only.
        for (const std::string& arnes : LauncherEnPruebas::ficherosArnes())
            fuera = fuera || it->first == arnes;
        // erase returns the next iterator, so the loop stays valid while it removes entries.
        it = fuera ? contenido.erase(it) : std::next(it);
    }
    return contenido;
}

void ConductorActualizacion::anadir(Arbol& arbol, const std::string& ruta, const std::string& datos)
{
    // Each slash marks a parent: "a/b/c.txt" adds "a" and "a/b" as folders, then the file.
    for (std::size_t barra = ruta.find('/'); barra != std::string::npos;
         barra = ruta.find('/', barra + 1))
        arbol[ruta.substr(0, barra)] = "folder";
    arbol[ruta] = huella(datos);
}

std::string ConductorActualizacion::huella(const std::string& datos)
{
    // Up to 200 bytes are kept whole, so a difference shows the text itself. A 300-byte file
    // becomes "file:300 bytes, sha256 " followed by its hex digest.
    if (datos.size() <= 200)
        return "file:" + datos;
    return "file:" + std::to_string(datos.size()) + " bytes, sha256 " + EntornoPruebas::sha256Hex(datos);
}

std::string ConductorActualizacion::diferencias(const Arbol& a, const Arbol& b)
{
    std::string texto;
    // The first pass finds entries of a that are missing from b or different. The second finds
    // entries only in b. Output follows map order, and an empty string means the trees match.
    for (const auto& [ruta, contenido] : a) {
        const auto otro = b.find(ruta);
        if (otro == b.end())
            texto += "  gone: " + ruta + "\n";
        else if (otro->second != contenido)
            texto += "  changed: " + ruta + " (" + contenido + " -> " + otro->second + ")\n";
    }
    for (const auto& [ruta, contenido] : b) {
        if (a.count(ruta) == 0)
            texto += "  new: " + ruta + " (" + contenido + ")\n";
    }
    return texto;
}

std::string ConductorActualizacion::comillas(const std::string& texto)
{
    // Single quotes make the shell take everything literally, and each quote inside becomes '\''
    // (close, escaped quote, reopen), so it's becomes 'it'\''s'.
    std::string resultado = "'";
    for (char c : texto)
        resultado += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return resultado + "'";
}
