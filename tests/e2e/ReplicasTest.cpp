// Several hosts of the release database, end to end: the test server as the
// primary, a real MariaDB replica of it, and real launchers built with both
// hosts in their list (the replica first, or the primary first). The faults
// of a host are real: a server stopped, a process frozen, a listener that
// accepts and never answers.
#include "support/EntornoPruebas.h"
#include "support/EscuchaGoteo.h"
#include "support/LauncherEnPruebas.h"
#include "support/PausaProceso.h"
#include "support/ReplicaPruebas.h"
#include "support/ServidorPruebas.h"

#include <gtest/gtest.h>
#include <mysql++.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace EntornoPruebas;

namespace {

const char* const tituloVentana = "Tarsenvik Updater";
const char* const prefijoError = "Failed to get item list: ";
const char* const replicaDelante = "tarsenvik-launcher-replica-delante";
const char* const primarioDelante = "tarsenvik-launcher-primario-delante";
const int versionPublicada = 305090;

// The check may take the whole 5 s; starting the process, GTK and the window
// on a loaded 2-core machine is allowed 1.5 s more. Anything beyond means a
// host held the start longer than the budget.
const auto inicioMaximo = std::chrono::milliseconds(5000 + 1500);

// What the launcher did in one start: whether it offered the release, how
// long until it offered it or handed over, and what it printed.
struct Arranque {
    bool ofrecida = false;
    std::chrono::steady_clock::duration duracion{};
    std::string errores;
    std::size_t aplicaciones = 0;
};

Arranque arrancar(const char* ejecutable)
{
    LauncherEnPruebas launcher(true, ejecutable);
    Arranque arranque;
    const auto inicio = std::chrono::steady_clock::now();
    launcher.arrancar();
    const unsigned long ventana = launcher.ventanaOFin(tituloVentana, std::chrono::seconds(15));
    arranque.duracion = std::chrono::steady_clock::now() - inicio;
    arranque.ofrecida = ventana != 0;
    if (ventana != 0)
        LauncherEnPruebas::cerrarDesdeTitulo(ventana);
    EXPECT_TRUE(launcher.esperarFin(std::chrono::seconds(15)));
    arranque.errores = launcher.errores();
    arranque.aplicaciones = launcher.arranquesAplicacion().size();
    return arranque;
}

} // namespace

class ReplicasTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ReplicaPruebas::responde())
            << "no replica in " << ReplicaPruebas::carpeta() << " (the replica fixture starts it)";
    }

    // One release, published on the primary only; the replica has it once
    // replication has carried it over.
    void SetUp() override
    {
        ServidorPruebas::vaciarVersiones();
        const CarpetaTemporal fuente;
        escribirFichero(fuente / "leeme.txt", "replicated\n");
        ASSERT_EQ(ServidorPruebas::publicar(fuente.ruta(), versionPublicada, "From the primary"), 0);
        ASSERT_TRUE(ReplicaPruebas::alDia());
    }

    void TearDown() override
    {
        ServidorPruebas::vaciarVersiones();
        std::error_code ignorado;
        std::filesystem::remove_all(ServidorPruebas::carpetaWww() + "/win32/"
                                        + std::to_string(versionPublicada),
                                    ignorado);
    }
};

TEST_F(ReplicasTest, LoPublicadoEnElPrimarioLlegaPorReplicacion)
{
    EXPECT_EQ(ReplicaPruebas::consultar("SELECT t_version, t_plataforma, t_descripcion "
                                        "FROM tarsenvik_update.tarsenvik_version"),
              (std::vector<std::vector<std::string>>{
                  {std::to_string(versionPublicada), "win32", "From the primary"}}));
    // The replica is read-only and carries the launcher's account as it is
    // on the primary: it reads, and cannot write even where its grants would allow.
    const auto estado = ReplicaPruebas::consultar(
        "SELECT @@read_only, (SELECT COUNT(*) FROM mysql.user WHERE user = 'tarsenvikUpdate')");
    ASSERT_EQ(estado.size(), 1u);
    EXPECT_EQ(estado[0][0], "1");
    EXPECT_EQ(estado[0][1], "3");
    mysqlpp::Connection conexion(false);
    ASSERT_TRUE(conexion.connect("tarsenvik_update", "127.0.0.1", "tarsenvikUpdate",
                                 "quarbelNightfox",
                                 static_cast<unsigned int>(ReplicaPruebas::puerto())))
        << conexion.error();
    mysqlpp::Query lectura = conexion.query("select * from tarsenvik_version");
    EXPECT_EQ(lectura.store().num_rows(), 1u);
    mysqlpp::Query escritura = conexion.query("DELETE FROM tarsenvik_version");
    EXPECT_FALSE(escritura.exec());
    // server/publish writes to the primary only.
    const CarpetaTemporal fuente;
    escribirFichero(fuente / "otro.txt", "x");
    EXPECT_NE(ejecutar(carpetaFuentes() + "/server/publish --dir '" + ReplicaPruebas::carpeta()
                       + "' --release 305091 --notes x '" + fuente.ruta() + "' 2>/dev/null"),
              0);
}

// The release published on the primary is offered by a launcher that asks
// the replica first; with the primary frozen, only the replica can have answered.
TEST_F(ReplicasTest, LaReplicaDelanteOfreceLoPublicadoEnElPrimario)
{
    const PausaProceso primario(ReplicaPruebas::procesoBaseDatos(carpetaServidor()));
    ASSERT_TRUE(primario.pausado());
    const Arranque arranque = arrancar(replicaDelante);
    EXPECT_TRUE(arranque.ofrecida) << arranque.errores;
    EXPECT_EQ(arranque.errores.find(prefijoError), std::string::npos) << arranque.errores;
    EXPECT_EQ(arranque.aplicaciones, 1u);
}

// The primary first in the list, and in trouble: the replica answers, and
// the release is offered within the budget of the check.
TEST_F(ReplicasTest, ConElPrimeroSinContestarContestaElSegundo)
{
    const struct {
        const char* caso;
        std::function<std::shared_ptr<void>()> averiar;  // the fault lasts as long as what it returns
    } casos[] = {
        {"the primary running normally", [] { return std::shared_ptr<void>(); }},
        {"the primary stopped",
         [] {
             EXPECT_TRUE(ServidorPruebas::detener());
             return std::shared_ptr<void>(nullptr, [](void*) { ServidorPruebas::reanudar(); });
         }},
        {"the primary's process frozen",
         [] {
             auto pausa = std::make_shared<PausaProceso>(
                 ReplicaPruebas::procesoBaseDatos(carpetaServidor()));
             EXPECT_TRUE(pausa->pausado());
             return std::shared_ptr<void>(pausa);
         }},
        {"a listener that accepts and never answers in the primary's place",
         [] {
             EXPECT_TRUE(ServidorPruebas::detener());
             auto mudo = std::make_shared<EscuchaGoteo>(puertoBaseDatos(), "",
                                                        std::chrono::seconds(1));
             EXPECT_TRUE(mudo->escuchando());
             // Destroyed in this order: the listener lets the port go, then the server restarts.
             return std::shared_ptr<void>(mudo.get(), [mudo](void*) mutable {
                 mudo.reset();
                 ServidorPruebas::reanudar();
             });
         }},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        Arranque arranque;
        {
            const auto averia = caso.averiar();
            arranque = arrancar(primarioDelante);
        }
        EXPECT_TRUE(arranque.ofrecida) << arranque.errores;
        EXPECT_LT(arranque.duracion, inicioMaximo);
        EXPECT_EQ(arranque.errores.find(prefijoError), std::string::npos) << arranque.errores;
        EXPECT_EQ(arranque.aplicaciones, 1u);
    }
}

// No host answers: the failure line, and the application starts within the budget.
TEST_F(ReplicasTest, SinNingunoLaAplicacionArrancaATiempo)
{
    const struct {
        const char* caso;
        const char* razon;  // the reason of the last attempt, the replica's
        bool parar;         // stopped; else frozen
    } casos[] = {
        {"both stopped", "Can't connect", true},
        {"both frozen", "no answer from the release database within 5 s", false},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        Arranque arranque;
        if (caso.parar) {
            ASSERT_TRUE(ReplicaPruebas::detener());
            ASSERT_TRUE(ServidorPruebas::detener());
            arranque = arrancar(primarioDelante);
            EXPECT_TRUE(ServidorPruebas::reanudar());
            EXPECT_TRUE(ReplicaPruebas::reanudar());
        } else {
            const PausaProceso primario(ReplicaPruebas::procesoBaseDatos(carpetaServidor()));
            const PausaProceso replica(ReplicaPruebas::procesoBaseDatos(ReplicaPruebas::carpeta()));
            ASSERT_TRUE(primario.pausado() && replica.pausado());
            arranque = arrancar(primarioDelante);
        }
        EXPECT_FALSE(arranque.ofrecida);
        EXPECT_LT(arranque.duracion, inicioMaximo);
        EXPECT_NE(arranque.errores.find(std::string(prefijoError) + caso.razon), std::string::npos)
            << arranque.errores;
        EXPECT_EQ(arranque.aplicaciones, 1u);
    }
}
