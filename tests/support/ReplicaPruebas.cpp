/*
 * Static helpers around the replica database. Its folder and port come from environment variables.
 * Root statements go to its Unix socket through ServidorPruebas::comoRoot. The server/stop and
 * server/start scripts stop and restart it. alDia reads the primary's GTID position and waits on
 * the replica until it reaches that position.
 */
#include "support/ReplicaPruebas.h"

#include "support/EntornoPruebas.h"
#include "support/ServidorPruebas.h"

#include <gtest/gtest.h>
#include <mysql++.h>

#include <cstdlib>

using namespace EntornoPruebas;

namespace {


std::string ordenArranque()
{
    // Built from the same values that carpeta and puerto return, so reanudar restarts the replica
    // on that folder and port, replicating from the test server's folder. Only standard output is
    // discarded.
    return carpetaFuentes() + "/server/start --dir '" + ReplicaPruebas::carpeta() + "' --db-port "
           + std::to_string(ReplicaPruebas::puerto()) + " --replica-of '" + carpetaServidor()
           + "' >/dev/null";
}

} // namespace

std::string ReplicaPruebas::carpeta() { return variable("TARSENVIK_TEST_REPLICA_DIR"); }
// An unset or non-numeric variable gives port 0.
int ReplicaPruebas::puerto() { return std::atoi(variable("TARSENVIK_TEST_REPLICA_PORT").c_str()); }
std::string ReplicaPruebas::socket() { return carpeta() + "/mysqld.sock"; }

bool ReplicaPruebas::responde()
{
    // The false argument turns off exceptions, so a failed connection simply returns false.
    mysqlpp::Connection conexion(false);
    return conexion.connect(nullptr, socket().c_str(), "root", "");
}

bool ReplicaPruebas::alDia()
{
    // The position is read on the primary's socket. An empty result returns false without
    // recording a failure.
    const auto posicion = ServidorPruebas::comoRoot(ServidorPruebas::socket(), "SELECT @@gtid_binlog_pos");
    if (posicion.empty())
        return false;
    const auto espera =
        consultar("SELECT MASTER_GTID_WAIT('" + posicion[0][0] + "', 30)");
    const bool alDia = !espera.empty() && espera[0][0] == "0";
    if (!alDia)
        ADD_FAILURE() << "the replica did not catch up with " << posicion[0][0];
    return alDia;
}

std::vector<std::vector<std::string>> ReplicaPruebas::consultar(const std::string& sentencia)
{
    return ServidorPruebas::comoRoot(socket(), sentencia);
}

bool ReplicaPruebas::detener()
{
    const int resultado =
        ejecutar(carpetaFuentes() + "/server/stop --dir '" + carpeta() + "' >/dev/null 2>&1");
    if (resultado != 0)
        ADD_FAILURE() << "server/stop of the replica failed with " << resultado;
    return resultado == 0;
}

bool ReplicaPruebas::reanudar()
{
    const int resultado = ejecutar(ordenArranque());
    if (resultado != 0)
        ADD_FAILURE() << "server/start --replica-of failed with " << resultado;
    // The restart also has to accept a root login straight away.
    return resultado == 0 && responde();
}

pid_t ReplicaPruebas::procesoBaseDatos(const std::string& carpetaServidor)
{
    // atol stops at the trailing newline. An empty or non-numeric file gives 0, which becomes -1.
    const std::string texto = leerFichero(carpetaServidor + "/mysqld.pid");
    const long pid = std::atol(texto.c_str());
    return pid > 0 ? static_cast<pid_t>(pid) : -1;
}
