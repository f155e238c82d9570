#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

/// The replica of the test run's update server: a real MariaDB replicating
/// its database (server/start --replica-of), started by the ctest fixture
/// after the server. Root reaches it over its Unix socket.
class ReplicaPruebas {
public:
    static std::string carpeta();
    static int puerto();
    static std::string socket();
    /// Whether root can log in to the replica right now.
    static bool responde();
    /// Waits, 30 s at most, until the replica has applied everything that
    /// the test server has logged so far; false (and a failure) otherwise.
    static bool alDia();
    /// Rows of a statement run as root on the replica, each as texts ("NULL" for NULL).
    static std::vector<std::vector<std::string>> consultar(const std::string& sentencia);
    /// Stops the replica, and starts it again on the same port and folder;
    /// false (and a failure) when it cannot.
    static bool detener();
    static bool reanudar();
    /// The process of the database server whose folder is `carpeta`, from
    /// its pid file; -1 when there is none.
    static pid_t procesoBaseDatos(const std::string& carpetaServidor);
};
