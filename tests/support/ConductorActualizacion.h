#pragma once

#include "support/EntornoPruebas.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class LauncherEnPruebas;

/// What the end-to-end update tests share: releases published on the test
/// update server, the real launcher taken through an update by key presses,
/// and installations looked at as trees. Release numbers are the object's
/// own; when it goes it empties the release table and removes the release
/// folders it handed out.
class ConductorActualizacion {
public:
    /// How an update run ended.
    enum class Fin { Completada, DialogoError, Ninguno };
    /// Relative path to what stands there: "folder", "link:TARGET" or a
    /// file's fingerprint (huella).
    using Arbol = std::map<std::string, std::string>;
    /// File list entries: a file name and its destination folder.
    using Entradas = std::vector<std::pair<std::string, std::string>>;

    static constexpr const char* tituloVentana = "Tarsenvik Updater";
    static constexpr const char* tituloError = "Update error";
    static constexpr const char* nombreXml = "XmlInstalacion.xml";

    /// Release numbers from `primera` on.
    explicit ConductorActualizacion(int primera);
    ~ConductorActualizacion();
    ConductorActualizacion(const ConductorActualizacion&) = delete;
    ConductorActualizacion& operator=(const ConductorActualizacion&) = delete;

    /// The next release number, its server folder cleared.
    int nuevaVersion();
    /// A scratch folder of the object's own.
    const EntornoPruebas::CarpetaTemporal& scratch() const { return carpeta; }

    // --- publishing ------------------------------------------------------
    /// The server folder of a release of "win32".
    static std::string carpetaVersion(int version);
    /// Publishes `ficheros` (path in the installation to content) with the
    /// update server's own tool. A failure fails the test.
    void publicar(int version, const std::map<std::string, std::string>& ficheros);
    /// A release written straight into the server: a file list naming
    /// whatever it likes, the files by URL path below the release folder, the
    /// row pointing at `base` (empty: the test server).
    static void publicarLista(int version, const std::string& lista,
                              const std::map<std::string, std::string>& ficheros,
                              const std::string& base = std::string());
    /// A file list without sizes or hashes; `relleno` goes before the entries.
    static std::string listaXml(const Entradas& entradas, const std::string& relleno = std::string());

    // --- driving ---------------------------------------------------------
    /// Starts the launcher with `argumentos` (and `entorno` set in its
    /// process), waits for the offer and presses Update. The window's id, or
    /// 0 (and a failure) when nothing was offered.
    static unsigned long aceptarOferta(LauncherEnPruebas& launcher,
                                       const std::vector<std::string>& argumentos,
                                       const std::vector<std::pair<std::string, std::string>>& entorno = {});
    /// aceptarOferta, then takes the run to its end: the close button once
    /// the new number is stored, or the error dialog's Close. `mientras` runs
    /// at every look while the run goes on. The launcher has ended on return.
    static Fin actualizar(LauncherEnPruebas& launcher, int version,
                          const std::vector<std::string>& argumentos,
                          const std::function<void()>& mientras = [] {});

    // --- looking -----------------------------------------------------------
    /// Every entry below `carpeta`, folders and links included, so that an
    /// empty folder or a link left behind shows too.
    static Arbol arbol(const std::string& carpeta);
    /// The installation as the launcher could change it: all but its
    /// configuration folder and the files of the test harness.
    static Arbol instalacion(const LauncherEnPruebas& launcher);
    /// Adds a file at `ruta` to `arbol`, with the folders above it.
    static void anadir(Arbol& arbol, const std::string& ruta, const std::string& datos);
    /// A file as trees keep it: small ones whole, large ones as size and
    /// SHA-256, so that a difference does not print megabytes.
    static std::string huella(const std::string& datos);
    /// The entries in which two trees differ, for a failure message.
    static std::string diferencias(const Arbol& esperado, const Arbol& visto);
    /// `texto` quoted for the shell.
    static std::string comillas(const std::string& texto);

private:
    EntornoPruebas::CarpetaTemporal carpeta;
    int primera;
    std::vector<int> publicadas;
};
