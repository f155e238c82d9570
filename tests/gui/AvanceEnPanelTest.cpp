// A transfer's reports as the progress panel shows them: a real panel in
// a real window, handed to the transfer as its AvanceTransferencia, against
// the real HTTP server and, for answers it cannot give, ServidorDefectuoso.
#include "support/ArbolWidgets.h"
#include "support/EntornoPruebas.h"
#include "support/ServidorDefectuoso.h"
#include "support/ServidorPruebas.h"
#include "transfer/DescargaActualizacion.h"
#include "transfer/PoliticaReintentos.h"
#include "ui/DialogoActulizacion.h"
#include "ui/InterfazLauncher.h"

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace EntornoPruebas;
using namespace std::chrono_literals;
using Respuesta = ServidorDefectuoso::Respuesta;
using Longitud = ServidorDefectuoso::Longitud;

namespace {

std::string trozoDePrueba(std::size_t tamano)
{
    std::string texto(tamano, '\0');
    for (std::size_t i = 0; i < tamano; ++i)
        texto[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return texto;
}

// A launcher window switched to its download panel, as the update run does,
// with the panel handed to the downloader.
struct PanelProgreso {
    InterfazLauncher ventana;
    Gtk::ProgressBar* barra = nullptr;
    Gtk::Label* cantidad = nullptr;
    Gtk::Label* reintento = nullptr;
    Gtk::Label* espera = nullptr;

    explicit PanelProgreso(DescargaActualizacion& descarga)
    {
        ventana.crearDialogoActuliazcion();
        DialogoActulizacion* panel = ventana.getDialogoActualizacion();
        if (panel == nullptr)
            return;
        descarga.setAvance(panel);
        barra = dynamic_cast<Gtk::ProgressBar*>(ArbolWidgets::buscar(*panel, "barraProgreso"));
        cantidad = dynamic_cast<Gtk::Label*>(ArbolWidgets::buscar(*panel, "InfoDescargaA"));
        reintento = dynamic_cast<Gtk::Label*>(ArbolWidgets::buscar(*panel, "ReintentoA"));
        espera = dynamic_cast<Gtk::Label*>(ArbolWidgets::buscar(*panel, "EsperaReintentoA"));
    }
};

class AvanceEnPanelTest : public ::testing::Test {
protected:
    void TearDown() override { PoliticaReintentos::setMilisegundosPorSegundo(1000); }

    // A folder of the real server's document root, removed with the test.
    struct CarpetaWeb {
        std::string relativa = "avance-panel-" + std::to_string(getpid());
        std::string ruta = ServidorPruebas::carpetaWww() + "/" + relativa;
        std::string url = ServidorPruebas::urlBase() + "/" + relativa;
        ~CarpetaWeb()
        {
            std::error_code error;
            fs::remove_all(ruta, error);
        }
    };

    CarpetaTemporal scratch;
};

// Without a known length the bar is left alone and the total reads 0; with
// one, the bar ends at 100 %.
TEST_F(AvanceEnPanelTest, ProgressWithAndWithoutAKnownLength)
{
    TARSENVIK_REQUIERE_PANTALLA();
    struct Caso {
        const char* nombre;
        Longitud longitud;
        long long declarado;  // size the file list declares; negative: none
        bool conFraccion;
        const char* cantidad;  // pattern of the amount label
    };
    const std::vector<Caso> casos = {
        {"chunked", Longitud::Troceada, -1, false, "^Downloaded [0-9.]+ from 0 KB$"},
        {"ended by closing", Longitud::HastaCierre, -1, false, "^Downloaded [0-9.]+ from 0 KB$"},
        {"announced length", Longitud::Anunciada, -1, true, "^Downloaded [0-9.]+ from 12 KB$"},
        // The file list's size stands in for the length the server does not send.
        {"chunked, size declared", Longitud::Troceada, 12 * 1024, true,
         "^Downloaded [0-9.]+ from 12 KB$"},
        {"ended by closing, size declared", Longitud::HastaCierre, 12 * 1024, true,
         "^Downloaded [0-9.]+ from 12 KB$"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ServidorDefectuoso servidor;
        Respuesta r;
        // Over a second, so that the amount label is refreshed at least once.
        r.cuerpo = trozoDePrueba(12 * 1024);
        r.trozo = 1024;
        r.pausa = 120ms;
        r.longitud = caso.longitud;
        servidor.responder("/fichero", r);

        DescargaActualizacion descarga;
        PanelProgreso panel(descarga);
        ASSERT_NE(panel.barra, nullptr);
        ASSERT_NE(panel.cantidad, nullptr);
        const Glib::ustring textoInicial = panel.barra->get_text();
        const double fraccionInicial = panel.barra->get_fraction();
        int cambiosFraccion = 0;
        panel.barra->property_fraction().signal_changed().connect([&] { ++cambiosFraccion; });

        DescargaActualizacion::Esperado esperado;
        esperado.bytes = caso.declarado;
        ASSERT_TRUE(
            descarga.descargaDatos(servidor.url() + "/fichero", scratch / "fichero", esperado));
        EXPECT_EQ(leerFichero(scratch / "fichero"), r.cuerpo);
        const std::string cantidad = panel.cantidad->get_text();
        EXPECT_TRUE(std::regex_search(cantidad, std::regex(caso.cantidad))) << cantidad;
        if (caso.conFraccion) {
            EXPECT_EQ(panel.barra->get_text(), "100 %");
            EXPECT_DOUBLE_EQ(panel.barra->get_fraction(), 1.0);
            EXPECT_GT(cambiosFraccion, 1);
        } else {
            EXPECT_EQ(panel.barra->get_text(), textoInicial);
            EXPECT_DOUBLE_EQ(panel.barra->get_fraction(), fraccionInicial);
            EXPECT_EQ(cambiosFraccion, 0);
        }
    }
}

// A large release file from the real server: the bar climbs to 100 % and the
// amounts are told in MB.
TEST_F(AvanceEnPanelTest, ProgressOfALargeDownloadFromTheRealServer)
{
    TARSENVIK_REQUIERE_PANTALLA();
    CarpetaWeb web;
    const std::string contenido = trozoDePrueba(21 * 1024 * 1024);
    escribirFichero(web.ruta + "/grande.bin", contenido);

    DescargaActualizacion descarga;
    PanelProgreso panel(descarga);
    ASSERT_NE(panel.barra, nullptr);
    ASSERT_NE(panel.cantidad, nullptr);
    // Amounts are refreshed when the clock's second changes, and over the
    // loopback the whole file would be in long before that: a window busy
    // elsewhere holds up the first report for over a second, and the rest of
    // the file, more than the socket buffers hold, comes after it.
    std::vector<double> fracciones;
    panel.barra->property_fraction().signal_changed().connect([&] {
        fracciones.push_back(panel.barra->get_fraction());
        if (fracciones.size() == 1)
            dormirMs(1100);
    });

    ASSERT_TRUE(descarga.descargaDatos(web.url + "/grande.bin", scratch / "grande.bin"));
    EXPECT_TRUE(leerFichero(scratch / "grande.bin") == contenido);

    EXPECT_EQ(panel.barra->get_text(), "100 %");
    EXPECT_DOUBLE_EQ(panel.barra->get_fraction(), 1.0);
    ASSERT_GT(fracciones.size(), 2u);
    EXPECT_TRUE(std::is_sorted(fracciones.begin(), fracciones.end()));
    const std::string cantidad = panel.cantidad->get_text();
    EXPECT_TRUE(std::regex_search(cantidad, std::regex("^Downloaded [0-9.]+ from 21 MB$")))
        << cantidad;
}

// While a retry is due the panel says which and counts its pause down;
// once the file is in, both labels are empty again.
TEST_F(AvanceEnPanelTest, ThePanelShowsTheRetries)
{
    TARSENVIK_REQUIERE_PANTALLA();
    // Seconds long enough to see the count go down.
    PoliticaReintentos::setMilisegundosPorSegundo(300);
    ServidorDefectuoso servidor;
    Respuesta falla;
    falla.estado = 503;
    Respuesta bien;
    bien.cuerpo = trozoDePrueba(2000);
    servidor.responder("/fichero", {falla, falla, bien});

    DescargaActualizacion descarga;
    PanelProgreso panel(descarga);
    ASSERT_NE(panel.reintento, nullptr);
    ASSERT_NE(panel.espera, nullptr);
    EXPECT_EQ(panel.reintento->get_text(), "");
    std::vector<std::string> vistos;
    auto anotar = [&] {
        const std::string texto = panel.reintento->get_text() + "|" + panel.espera->get_text();
        if (vistos.empty() || vistos.back() != texto)
            vistos.push_back(texto);
    };
    panel.reintento->property_label().signal_changed().connect(anotar);
    panel.espera->property_label().signal_changed().connect(anotar);

    ASSERT_TRUE(descarga.descargaDatos(servidor.url() + "/fichero", scratch / "fichero"));
    // (The retry label changes first, then the wait.)
    EXPECT_EQ(vistos, (std::vector<std::string>{
                          "Retry 1 of 4|", "Retry 1 of 4|in 1 s", "Retry 1 of 4|",
                          "Retry 2 of 4|", "Retry 2 of 4|in 2 s", "Retry 2 of 4|in 1 s",
                          "Retry 2 of 4|", "|"}));
    EXPECT_EQ(panel.reintento->get_text(), "");
    EXPECT_EQ(panel.espera->get_text(), "");
}

} // namespace
