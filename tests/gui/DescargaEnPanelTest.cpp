// The update run as the progress panel shows it, run in this process against
// the in-process server: the file counter of a real run, and the error
// dialog's second line when the cache's disk is too small.
#include "core/ModulosLauncher.h"
#include "core/NucleoLauncher.h"
#include "support/ArbolWidgets.h"
#include "support/EntornoPruebas.h"
#include "support/ServidorDefectuoso.h"
#include "ui/AvanceVentana.h"
#include "ui/DialogoActulizacion.h"
#include "ui/InterfazLauncher.h"
#include "files/RutasLauncher.h"
#include "ui/RefrescoVentana.h"
#include "update/EjecucionActualizacion.h"

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/messagedialog.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace EntornoPruebas;

namespace {

// Settings written by a controller built here go to a scratch folder.
ConfiguracionAislada configuracionAislada;

const int version = 4301000;

// A release of these files (name to content) on `servidor`, its list
// declaring every size and hash.
void servir(ServidorDefectuoso& servidor, const std::vector<std::pair<std::string, std::string>>& ficheros)
{
    std::string lista = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instalacion>\n";
    for (const auto& [nombre, datos] : ficheros) {
        lista += "  <fichero nombre=\"" + nombre + "\" ruta=\"\" bytes=\""
                 + std::to_string(datos.size()) + "\" sha256=\"" + sha256Hex(datos) + "\"/>\n";
        ServidorDefectuoso::Respuesta r;
        r.cuerpo = datos;
        servidor.responder("/win32/" + std::to_string(version) + "/" + nombre, r);
    }
    ServidorDefectuoso::Respuesta r;
    r.cuerpo = lista + "</instalacion>\n";
    servidor.responder("/win32/" + std::to_string(version) + "/XmlInstalacion.xml", r);
}

void vaciarCache()
{
    std::error_code error;
    for (const auto& entrada : fs::directory_iterator(RutasLauncher::obtenerDireccionCache(), error))
        fs::remove_all(entrada.path(), error);
}

} // namespace

// The file counter of a real run goes 1, 2, 3 of 3, also over a file the
// cache already holds, then shows the final text; the files end installed.
TEST(DescargaEnPanelTest, ElContadorDeFicherosVaDeUnoATres)
{
    TARSENVIK_REQUIERE_PANTALLA();
    ServidorDefectuoso servidor;
    const std::vector<std::pair<std::string, std::string>> ficheros = {
        {"uno.bin", std::string(3000, '1')}, {"dos.bin", std::string(4000, '2')},
        {"tres.bin", std::string(5000, '3')}};
    servir(servidor, ficheros);
    struct Caso {
        const char* nombre;
        bool segundoEnCache;
    };
    for (const Caso caso : {Caso{"all fetched", false}, Caso{"the second one cached", true}}) {
        SCOPED_TRACE(caso.nombre);
        NucleoLauncher nucleo;
        const CarpetaTemporal instalacion;
        vaciarCache();
        if (caso.segundoEnCache)
            escribirFichero(RutasLauncher::direccionCache("dos.bin"), ficheros[1].second);
        ModulosLauncher& modulos = *nucleo.getModulosLauncher();
        modulos.crearInstaladorVersion(version, "win32",
                                       servidor.url() + "/win32/" + std::to_string(version), "");
        InterfazLauncher& ventana = *nucleo.getInterfazLaunch();
        ventana.crearDialogoActuliazcion();
        DialogoActulizacion* panel = ventana.getDialogoActualizacion();
        ASSERT_NE(panel, nullptr);
        modulos.getDescargaActualizacion()->setAvance(panel);
        auto* contador = dynamic_cast<Gtk::Label*>(ArbolWidgets::buscar(*panel, "NumFicherosA"));
        ASSERT_NE(contador, nullptr);
        std::vector<std::string> vistos;
        contador->property_label().signal_changed().connect(
            [&] { vistos.push_back(contador->get_text()); });
        const std::size_t pedidasAntes = servidor.rutasPedidas().size();

        const bool cerrada = false;
        AvanceVentana avance(panel, cerrada);
        EjecucionActualizacion ejecucion(
            *modulos.getInstaladorVersion(), *modulos.getDescargaActualizacion(),
            *modulos.getCacheDescargas(), *modulos.getConfigLauncher(), instalacion.ruta(),
            RutasLauncher::obtenerDireccionConfig(), avance);
        EXPECT_EQ(ejecucion.ejecutar().fin, ResultadoActualizacion::Fin::Hecha);

        EXPECT_EQ(vistos, (std::vector<std::string>{"Downloading 1 from 3", "Downloading 2 from 3",
                                                    "Downloading 3 from 3",
                                                    "System updated correctly"}));
        // The list and the files the cache did not hold.
        EXPECT_EQ(servidor.rutasPedidas().size() - pedidasAntes, caso.segundoEnCache ? 3u : 4u);
        for (const auto& [nombre, datos] : ficheros)
            EXPECT_EQ(leerFichero(instalacion / nombre), datos) << nombre;
        vaciarCache();
        ventana.hide();
        RefrescoVentana::actualizarInterfaz();
    }
}

// Too little space on the cache's disk: the error dialog keeps its title and
// text and adds a line saying how much is needed where.
TEST(DescargaEnPanelTest, SinEspacioElDialogoDiceCuantoYDonde)
{
    TARSENVIK_REQUIERE_PANTALLA();
    ServidorDefectuoso servidor;
    servir(servidor, {{"grande.bin", std::string(200 * 1024, 'g')}});
    NucleoLauncher nucleo;
    vaciarCache();
    const std::string cache = RutasLauncher::obtenerDireccionCache();
    if (ejecutar("mount -t tmpfs -o size=64k tmpfs '" + cache + "' 2>/dev/null") != 0)
        TARSENVIK_OMITIR("mounting a tmpfs is not permitted here");
    struct Desmontar {
        std::string carpeta;
        ~Desmontar() { ejecutar("umount '" + carpeta + "' 2>/dev/null || umount -l '" + carpeta + "'"); }
    } desmontar{cache};
    nucleo.getModulosLauncher()->crearInstaladorVersion(
        version, "win32", servidor.url() + "/win32/" + std::to_string(version), "");

    // The dialog runs its own loop inside the update run: read it, then close it.
    std::string titulo;
    std::vector<std::string> textos;
    const auto inicio = std::chrono::steady_clock::now();
    sigc::connection vigia = Glib::signal_timeout().connect(
        [&]() -> bool {
            for (Gtk::Window* ventana : Gtk::Window::list_toplevels()) {
                auto* dialogo = dynamic_cast<Gtk::MessageDialog*>(ventana);
                if (dialogo == nullptr || !dialogo->get_visible())
                    continue;
                titulo = dialogo->get_title();
                ArbolWidgets::recogerEtiquetas(*dialogo, textos);
                dialogo->response(Gtk::RESPONSE_CLOSE);
                return false;
            }
            // Never wait for ever.
            return std::chrono::steady_clock::now() - inicio < std::chrono::seconds(20);
        },
        50);
    testing::internal::CaptureStdout();
    nucleo.iniciarActualizacion();
    const std::string salida = testing::internal::GetCapturedStdout();
    vigia.disconnect();

    EXPECT_EQ(titulo, "Update error");
    const std::string esperado = "The system can not be update. Try later or contact as support\n";
    bool visto = false;
    for (const std::string& texto : textos) {
        if (texto.compare(0, esperado.size(), esperado) != 0)
            continue;
        visto = true;
        const std::string segunda = texto.substr(esperado.size());
        EXPECT_EQ(segunda.compare(0, 6, "Needs "), 0) << segunda;
        EXPECT_NE(segunda.find(" KB of free space in " + cache + ", where 64.0 KB are free."),
                  std::string::npos)
            << segunda;
    }
    EXPECT_TRUE(visto) << ::testing::PrintToString(textos);
    EXPECT_NE(salida.find("Error while downloading"), std::string::npos) << salida;
    EXPECT_EQ(servidor.rutasPedidas(),
              std::vector<std::string>{"/win32/" + std::to_string(version) + "/XmlInstalacion.xml"});
}
