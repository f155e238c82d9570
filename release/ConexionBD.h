#pragma once

#include <string>
#include <utility>
#include <vector>

class InstallTarsenvik;

/// The release database of the update server. Holds only the fixed connection
/// values; every query opens its own connection and closes it before returning.
class ConexionBD {
public:
    /// Seconds that the whole exchange with the database may take (and the
    /// connection, and each read or write on it): whatever the server does,
    /// it must not hold up the application longer.
    static constexpr int segundosEspera = 5;
    /// Bytes of values that the release table's answer may hold in all: a
    /// table (or a server) that sends more fails the check instead of
    /// filling the memory.
    static constexpr long long limiteRespuesta = 16LL << 20;

    ConexionBD();
    /// Other servers or another account; the shipped launcher uses only the
    /// fixed ones. `servidor` is a comma-separated list of hosts as the build
    /// takes it (see ServidoresBD::separar); `puerto` is for those without one.
    ConexionBD(std::string baseDatos, std::string servidor, std::string usuario,
               std::string clave, unsigned int puerto);
    ~ConexionBD();

    /// Looks for the newest release of `plataforma` numbered above
    /// `versionInstalada`. True when one exists: `fila` then describes it and
    /// its release folder URL has been printed. False otherwise, with `fila`
    /// untouched; a connection or query failure is printed on standard error.
    /// A launcher built with a release key takes only rows whose offer
    /// signature verifies, and says on standard error how many it ignored.
    bool obtenerDatosBD(std::string plataforma, int versionInstalada, InstallTarsenvik& fila);

    /// One row of the release table as read: NULL columns come as empty texts.
    struct FilaVersion {
        std::string version;
        bool versionNula = false;
        std::string plataforma;
        std::string descripcion;
        std::string base;
        std::string firma;   // "t_firma"; empty also when the table has no such column
    };

    /// The outcome of the choice among the rows.
    struct Eleccion {
        long fila = -1;      // index of the row to offer; -1: none
        int sinFirma = 0;    // rows of the platform left aside for a missing or wrong signature
    };

    /// The release number of a "t_version" text, read like atoi; NULL, and
    /// numbers outside the 32-bit range, read as 0.
    static int leerVersion(const std::string& texto, bool nulo);

    /// The row to offer: among the rows of `plataforma`, the first one with
    /// the greatest number above 0. With a release key (`clave`, base64; empty:
    /// none) only rows whose offer signature verifies count; the others of the
    /// platform are counted in `sinFirma`.
    static Eleccion elegirFila(const std::vector<FilaVersion>& filas, const std::string& plataforma,
                               const std::string& clave);

    /// The release table as read, or why it could not be read.
    struct Lectura {
        std::vector<FilaVersion> filas;
        std::string error;
    };

private:
    /// Connects, queries and reads every row within segundosEspera in all,
    /// trying every address of every host in order until one answers; on
    /// failure `lectura.error` is the reason of the last attempt.
    bool leerTabla(Lectura& lectura) const;

    std::string baseDatos;
    std::string servidor;
    std::string usuario;
    std::string clave;
    unsigned int puerto;
};
