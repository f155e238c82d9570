#pragma once

#include <string>
#include <vector>

/// The test run's own update server (real MariaDB and HTTP server), started
/// by the ctest fixture. Gives tests the root account over the Unix socket.
class ServidorPruebas {
public:
    /// Makes sure the server runs. The test runner starts it for the tests that
    /// declare they need it; for any other, this process starts it and stops it
    /// again when it ends. False (and a failure) when it cannot be started.
    static bool asegurarServidor();
    /// Stops the test run's server, so that a test can stand in its place on
    /// the launcher's database port; false (and a failure) when it cannot.
    static bool detener();
    /// Starts it again after detener(), on the same ports and folder, for the
    /// tests that follow; false (and a failure) when it cannot.
    static bool reanudar();
    /// Runs statements as root in the database "tarsenvik_update"; a failure
    /// fails the calling test. False on failure.
    static bool sql(const std::string& sentencias);
    static void vaciarVersiones();
    static void insertarVersion(int version, const std::string& plataforma,
                                const std::string& descripcion, const std::string& base);
    /// The base URL of the release folders, "http://127.0.0.1:PORT".
    static std::string urlBase();
    /// The folder the HTTP server serves.
    static std::string carpetaWww();
    static std::string socket();
    /// Rows of `sentencia` run as root over the MariaDB socket `socket` (in
    /// database `base`, when given), each as texts ("NULL" for NULL); a
    /// failure fails the test.
    static std::vector<std::vector<std::string>> comoRoot(const std::string& socket,
                                                          const std::string& sentencia,
                                                          const char* base = nullptr);
    /// Publishes `carpeta` as release `version` of `plataforma` with
    /// `server/publish`, signed (list and offer) with the secret key file
    /// `claveSecreta` unless it is empty; its exit status.
    static int publicar(const std::string& carpeta, int version, const std::string& notas,
                        const std::string& claveSecreta = "",
                        const std::string& plataforma = "win32",
                        const std::string& opciones = "");
    /// Signs the offers of the rows of release `version` (0: of every row)
    /// with `server/sign-offers` and the secret key file `claveSecreta`; its
    /// exit status.
    static int firmarOfertas(const std::string& claveSecreta, int version = 0);
    /// The publisher's signing tool of this build.
    static std::string herramientaFirma();
};
