// The launcher window and its two panels, built in this process from the real
// layout files of the build tree's data folder and read back widget by widget.
#include "core/ModulosLauncher.h"
#include "core/NucleoLauncher.h"
#include "release/InstaladorVersion.h"
#include "support/ArbolWidgets.h"
#include "support/EntornoPruebas.h"
#include "support/NotasBinarias.h"
#include "support/ServidorPruebas.h"
#include "ui/DialogoActulizacion.h"
#include "ui/DialogoSeleccionAct.h"
#include "ui/InterfazLauncher.h"
#include "ui/RefrescoVentana.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/textview.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace EntornoPruebas;

namespace {

// Settings written by a controller built here go to a scratch folder.
ConfiguracionAislada configuracionAislada;

// Looks the name up anywhere under `raiz` and casts the result, so the pointer is null both when
// the search yields nothing and when the widget found is not a `T`; callers assert on null before
// using it.
template <typename T>
T* buscarComo(Gtk::Widget& raiz, const std::string& nombre)
{
    return dynamic_cast<T*>(ArbolWidgets::buscar(raiz, nombre));
}

// Walks the tree depth-first from `widget` itself and records the name of each widget whose own
// visible flag is off. A hidden container and its hidden children are all listed. The tests expect
// an empty list, so any layout widget left hidden is named in the failure message.
void recogerOcultos(Gtk::Widget& widget, std::vector<std::string>& ocultos)
{
    if (!widget.get_visible())
        ocultos.push_back(widget.get_name());
    for (Gtk::Widget* hijo : ArbolWidgets::hijos(widget))
        recogerOcultos(*hijo, ocultos);
}

// Runs window events until `condicion` holds or two seconds have passed.
bool bombearHasta(const std::function<bool()>& condicion)
{
    // Every poll first runs the pending window events, because states such as mapping or a new
    // size only change while events are processed. The tests treat a true result as the condition
    // having held in time.
    return esperar(
        [&] {
            RefrescoVentana::actualizarInterfaz();
            return condicion();
        },
        std::chrono::seconds(2));
}

} // namespace

// ---------------------------------------------------------------------------
// The window with the offer panel, and the switch to the progress panel.

class VentanaTest : public ::testing::Test {
protected:
    // `PanelProgresoTest` checks `IsSkipped()` after this, so the display check may end `SetUp`
    // early and leave `ventana` null.
    void SetUp() override
    {
        TARSENVIK_REQUIERE_PANTALLA();
        ventana = std::make_unique<InterfazLauncher>();
    }
    void TearDown() override
    {
        // The window is destroyed first, and its pending events are flushed only when a display
        // exists; without one, nothing was built.
        ventana.reset();
        if (EntornoPruebas::hayPantalla())
            RefrescoVentana::actualizarInterfaz();
    }

    std::unique_ptr<InterfazLauncher> ventana;
};

TEST_F(VentanaTest, SeConstruyeOcultaConElPanelDeOferta)
{
    // The window is built but not shown, with a 500×80 default size and the offer panel as its
    // content.
    EXPECT_EQ(ventana->get_title(), "Tarsenvik Updater");
    int ancho = 0, alto = 0;
    ventana->get_default_size(ancho, alto);
    EXPECT_EQ(ancho, 500);
    EXPECT_EQ(alto, 80);
    ASSERT_TRUE(static_cast<bool>(ventana->get_icon())) << "logoTarsenvik.png as the window icon";
    EXPECT_FALSE(ventana->get_visible()) << "the window shows only when the main loop runs it";
    // The progress panel exists only after `crearDialogoActuliazcion`.
    EXPECT_EQ(ventana->getDialogoActualizacion(), nullptr);

    DialogoSeleccionAct* oferta = ventana->getDialogoSeleccionAct();
    ASSERT_NE(oferta, nullptr);
    EXPECT_EQ(ventana->get_child(), oferta);
    const std::vector<Gtk::Widget*> raiz = ArbolWidgets::hijos(*oferta);
    // The panel holds exactly one root widget from its layout file, named `vboxRelease`.
    ASSERT_EQ(raiz.size(), 1u);
    EXPECT_EQ(raiz[0]->get_name(), "vboxRelease");

    // Each getter hands out the widget of its own name, from this panel's tree.
    struct {
        Gtk::Widget* widget;
        const char* nombre;
    } const getters[] = {
        {oferta->getUpdateButton(), "updateBotonT"},
        {oferta->getRemindLaterButton(), "remindLaterT"},
        {oferta->getSkipVersionButton(), "skipVersionT"},
        {oferta->getTextViewDescripcion(), "notesVersionT"},
    };
    for (const auto& g : getters) {
        SCOPED_TRACE(g.nombre);
        ASSERT_NE(g.widget, nullptr);
        EXPECT_EQ(g.widget->get_name(), g.nombre);
        // The lookup by name must return the very object the getter gave, not a widget of the same
        // name from some other tree.
        EXPECT_EQ(ArbolWidgets::buscar(*oferta, g.nombre), g.widget);
    }

    auto* logo = buscarComo<Gtk::Image>(*oferta, "ImageLogoT");
    ASSERT_NE(logo, nullptr);
    // Image storage tells whether the logo file loaded.
    ASSERT_EQ(logo->get_storage_type(), Gtk::IMAGE_PIXBUF) << "the logo, not the broken-image icon";
    EXPECT_GT(logo->get_pixbuf()->get_width(), 1);

    std::vector<std::string> ocultos;
    recogerOcultos(*oferta, ocultos);
    EXPECT_TRUE(ocultos.empty()) << "hidden: " << ::testing::PrintToString(ocultos);
}

TEST_F(VentanaTest, AlMostrarseElBotonDeActualizarTieneElFocoYEsElPredeterminado)
{
    Gtk::Button* actualizar = ventana->getDialogoSeleccionAct()->getUpdateButton();
    ASSERT_NE(actualizar, nullptr);
    ventana->show();
    // Focus and the default button are only checked once the window is mapped.
    ASSERT_TRUE(bombearHasta([&] { return ventana->get_mapped(); }));
    EXPECT_TRUE(actualizar->is_focus());
    EXPECT_TRUE(actualizar->has_default());
    EXPECT_EQ(ventana->get_focus(), actualizar);
}

TEST_F(VentanaTest, ElCambioDePanelDejaSoloElDeProgresoA400Por150)
{
    DialogoSeleccionAct* oferta = ventana->getDialogoSeleccionAct();
    // Pointers taken before the switch are compared afterwards, so the test can show that the
    // offer panel is kept rather than rebuilt.
    const std::vector<Gtk::Widget*> antes = {
        oferta->getUpdateButton(), oferta->getRemindLaterButton(), oferta->getSkipVersionButton(),
        oferta->getTextViewDescripcion()};
    ventana->show();
    ASSERT_TRUE(bombearHasta([&] { return ventana->get_mapped(); }));

    // Replaces the window's child with the progress panel.
    ventana->crearDialogoActuliazcion();

    DialogoActulizacion* progreso = ventana->getDialogoActualizacion();
    ASSERT_NE(progreso, nullptr);
    EXPECT_EQ(ventana->get_child(), progreso);
    const std::vector<Gtk::Widget*> raiz = ArbolWidgets::hijos(*progreso);
    ASSERT_EQ(raiz.size(), 1u);
    EXPECT_EQ(raiz[0]->get_name(), "BoxActualizador");
    std::vector<std::string> ocultos;
    recogerOcultos(*progreso, ocultos);
    EXPECT_TRUE(ocultos.empty()) << "hidden: " << ::testing::PrintToString(ocultos);

    // The offer panel is out of the window but alive, with the same widgets.
    EXPECT_EQ(ventana->getDialogoSeleccionAct(), oferta);
    // Detached from the window yet still reachable through its getter, with the same buttons and
    // view.
    EXPECT_EQ(oferta->get_parent(), nullptr);
    const std::vector<Gtk::Widget*> despues = {
        oferta->getUpdateButton(), oferta->getRemindLaterButton(), oferta->getSkipVersionButton(),
        oferta->getTextViewDescripcion()};
    EXPECT_EQ(despues, antes);
    EXPECT_EQ(ArbolWidgets::buscar(*oferta, "updateBotonT"), oferta->getUpdateButton());

    int ancho = 0, alto = 0;
    // The window reaches its new size only after events are processed, so `get_size` is polled
    // until it reads 400×150 or the wait runs out. The result is ignored because the two
    // `EXPECT_EQ`s below report the last size read.
    bombearHasta([&] {
        ventana->get_size(ancho, alto);
        return ancho == 400 && alto == 150;
    });
    EXPECT_EQ(ancho, 400);
    EXPECT_EQ(alto, 150);
    EXPECT_TRUE(ventana->get_visible());
}

// ---------------------------------------------------------------------------
// The progress panel as the window shows it, driven through its operations.

class PanelProgresoTest : public VentanaTest {
protected:
    void SetUp() override
    {
        // An ASSERT that fails inside the base `SetUp` only returns from it, and a skip leaves
        // `ventana` null. Either way nothing below may run.
        VentanaTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ventana->crearDialogoActuliazcion();
        panel = ventana->getDialogoActualizacion();
        ASSERT_NE(panel, nullptr);
        barra = buscarComo<Gtk::ProgressBar>(*panel, "barraProgreso");
        ficheros = buscarComo<Gtk::Label>(*panel, "NumFicherosA");
        velocidad = buscarComo<Gtk::Label>(*panel, "velocidadDesc");
        cantidad = buscarComo<Gtk::Label>(*panel, "InfoDescargaA");
        cerrar = buscarComo<Gtk::Button>(*panel, "BotonCerrarA");
        // All five widgets must be found, since every test in this fixture dereferences them.
        ASSERT_TRUE(barra && ficheros && velocidad && cantidad && cerrar);
    }

    // The order of the texts matches the `Destino` values used as indices: bar 0, files 1, speed
    // 2, amount 3.
    std::vector<std::string> textos() const
    {
        return {barra->get_text(), ficheros->get_text(), velocidad->get_text(),
                cantidad->get_text()};
    }

    DialogoActulizacion* panel = nullptr;
    Gtk::ProgressBar* barra = nullptr;
    Gtk::Label* ficheros = nullptr;
    Gtk::Label* velocidad = nullptr;
    Gtk::Label* cantidad = nullptr;
    Gtk::Button* cerrar = nullptr;
};

TEST_F(PanelProgresoTest, CadaOperacionEscribeSuTextoEnSuWidget)
{
    enum Destino { enBarra = 0, enFicheros = 1, enVelocidad = 2, enCantidad = 3 };
    using Operacion = std::function<void(DialogoActulizacion&)>;
    // Each factory captures its arguments by value, so each table row carries its own call.
    auto estado = [](double f) -> Operacion { return [f](DialogoActulizacion& p) { p.actualizaEstado(f); }; };
    auto vel = [](double k) -> Operacion { return [k](DialogoActulizacion& p) { p.actualizaVelocidad(k); }; };
    auto info = [](double a, double b) -> Operacion {
        return [a, b](DialogoActulizacion& p) { p.actualizaInfoDescarga(a, b); };
    };
    auto num = [](int i, int n) -> Operacion {
        return [i, n](DialogoActulizacion& p) { p.actualizaNumFicheros(i, n); };
    };
    struct Caso {
        const char* que;
        Operacion operacion;
        Destino destino;
        std::string texto;
    };
    // Cases run in order on one panel. The expected texts truncate and do not round: 0.0987654
    // gives 9.87654, shown as "9.87 %", and 0.999999 gives "99.99 %". Speed stays in KB below 900
    // and is cut to three characters (45.3 → "45."). From 900 it is divided by 1024, so 900 gives
    // 0.8789 → "0.87". The amount takes its unit from the total: 500 of 1000 gives 0.488 and 0.976
    // → "0.48 from 0.97 MB".
    const Caso casos[] = {
        {"fraction 0", estado(0), enBarra, "0 %"},
        {"fraction 0.05", estado(0.05), enBarra, "5 %"},
        {"fraction 0.0987654", estado(0.0987654), enBarra, "9.87 %"},
        {"fraction 0.123456", estado(0.123456), enBarra, "12.34 %"},
        {"fraction 0.999999", estado(0.999999), enBarra, "99.99 %"},
        {"fraction 1", estado(1), enBarra, "100 %"},
        // Our choice: what would render in exponent form reads 0.
        {"fraction 1e-7", estado(1e-7), enBarra, "0 %"},
        {"speed 0", vel(0), enVelocidad, "Speed: 0 KB/s"},
        {"speed 45.3", vel(45.3), enVelocidad, "Speed: 45. KB/s"},
        {"speed 899.99", vel(899.99), enVelocidad, "Speed: 899 KB/s"},
        {"speed 900", vel(900), enVelocidad, "Speed: 0.87 MB/s"},
        {"speed 1536", vel(1536), enVelocidad, "Speed: 1.5 MB/s"},
        {"speed 5e-5", vel(5e-5), enVelocidad, "Speed: 0 KB/s"},
        {"amount 0 of 0", info(0, 0), enCantidad, "Downloaded 0 from 0 KB"},
        {"amount 100.5 of 900", info(100.5, 900), enCantidad, "Downloaded 100 from 900 KB"},
        {"amount 512 of 2048", info(512, 2048), enCantidad, "Downloaded 0.5 from 2 MB"},
        {"amount 1280 of 5120", info(1280, 5120), enCantidad, "Downloaded 1.25 from 5 MB"},
        // Our choice: a total of exactly 1000 KB shows in MB, as it would not fit three characters.
        {"amount 500 of 1000", info(500, 1000), enCantidad, "Downloaded 0.48 from 0.97 MB"},
        {"amount 0.01 of 5120", info(0.01, 5120), enCantidad, "Downloaded 0 from 5 MB"},
        {"amount 1e-5 of 900", info(1e-5, 900), enCantidad, "Downloaded 0 from 900 KB"},
        {"file 1 of 12", num(1, 12), enFicheros, "Downloading 1 from 12"},
        {"file 12 of 12", num(12, 12), enFicheros, "Downloading 12 from 12"},
    };
    // `antes` holds the texts left by earlier cases, so each case also proves that its operation
    // changed only its own widget.
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.que);
        const std::vector<std::string> antes = textos();
        caso.operacion(*panel);
        std::vector<std::string> esperados = antes;
        // The expected state is the previous one with only the target slot replaced.
        esperados[caso.destino] = caso.texto;
        EXPECT_EQ(textos(), esperados);
    }
}

TEST_F(PanelProgresoTest, LaBarraRecibeLaFraccionTalCual)
{
    // The label truncates, but the bar's fraction must be exactly the value passed in.
    for (const double fraccion : {0.0, 0.05, 0.0987654, 0.5, 0.999999, 1.0}) {
        SCOPED_TRACE(fraccion);
        panel->actualizaEstado(fraccion);
        EXPECT_DOUBLE_EQ(barra->get_fraction(), fraccion);
    }
}

TEST_F(PanelProgresoTest, FinalizaDescargaDejaElMensajeFinalCentrado)
{
    // All four fields are filled first so that the final message's effect on each one shows. The
    // files label is replaced and centred, amount and speed are cleared, and the bar keeps its
    // text and fraction.
    panel->actualizaNumFicheros(3, 3);
    panel->actualizaInfoDescarga(1280, 5120);
    panel->actualizaVelocidad(45.3);
    panel->actualizaEstado(0.999999);

    panel->FinalizaDescarga();

    EXPECT_EQ(ficheros->get_text(), "System updated correctly");
    float x = 0, y = 0;
    ficheros->get_alignment(x, y);
    EXPECT_FLOAT_EQ(x, 0.5f);
    EXPECT_FLOAT_EQ(y, 0.5f);
    EXPECT_EQ(cantidad->get_text(), "");
    EXPECT_EQ(velocidad->get_text(), "");
    EXPECT_EQ(barra->get_text(), "99.99 %");
    EXPECT_DOUBLE_EQ(barra->get_fraction(), 0.999999);
}

TEST_F(PanelProgresoTest, SetActiveCerrarActivaElBotonQueCierraLaVentanaYSuBucle)
{
    // Shown and mapped so that the close button is realised before it is clicked.
    ventana->show();
    ASSERT_TRUE(bombearHasta([&] { return ventana->get_mapped(); }));
    EXPECT_FALSE(cerrar->get_sensitive()) << "inactive until the update is complete";
    // Until then the button has no handler at all.
    cerrar->clicked();
    RefrescoVentana::actualizarInterfaz();
    EXPECT_TRUE(ventana->get_visible());

    // Only after this call is the button sensitive and wired to close the window.
    panel->setActiveCerrar();
    EXPECT_TRUE(cerrar->get_sensitive());

    // The user's click, from inside the main loop that runs the window.
    bool pulsado = false;
    bool agotado = false;
    const auto inicio = std::chrono::steady_clock::now();
    // The timeout fires inside `Gtk::Main::run`. The first tick clicks the button, and later ticks
    // only watch a five-second deadline. Past that deadline the window is hidden, which ends the
    // run, and `agotado` is set so the test fails instead of hanging.
    sigc::connection pulsador = Glib::signal_timeout().connect(
        [&]() -> bool {
            if (!pulsado) {
                pulsado = true;
                cerrar->clicked();
                return true;
            }
            if (std::chrono::steady_clock::now() - inicio > std::chrono::seconds(5)) {
                agotado = true;
                ventana->hide();
                return false;
            }
            return true;
        },
        50);
    // Blocks until the window is hidden, either by the click's handler or by the deadline above.
    Gtk::Main::run(*ventana);
    // Disconnected because the lambda holds references to these locals.
    pulsador.disconnect();

    EXPECT_TRUE(pulsado);
    EXPECT_FALSE(agotado) << "the click did not end the main loop";
    EXPECT_FALSE(ventana->get_visible());
}

// ---------------------------------------------------------------------------
// The release check fills the offer panel's notes from the real release table.

TEST(NotasTest, LleganAlTextoExactamenteComoEstanEnLaTabla)
{
    TARSENVIK_REQUIERE_PANTALLA();
    // The release check reads from the test server's release table, so the server must be up.
    ASSERT_TRUE(ServidorPruebas::asegurarServidor());
    struct Caso {
        const char* nombre;
        int ultimaVersion;
        std::string notas;
        bool ofrecida;
    };
    // Notes are compared byte for byte, so line breaks, CR, tabs, multi-byte characters and markup
    // signs must arrive unchanged. The last row's release is not offered, so its notes must never
    // reach the view.
    const Caso casos[] = {
        {"several lines, UTF-8 and signs", 305063,
         "Tarsenvik 3.5 \xe2\x80\x94 what's new\n\n"
         "\xe2\x80\xa2 Faster start-up & smaller downloads\n"
         "\xe2\x80\xa2 Fixed a crash when <Ctrl>+S was pressed twice\r\n"
         "\tIndented: \xc3\xa4\xc3\xb6\xc3\xbc \xc3\xb1 \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x9a\x80\n\n",
         true},
        {"markup stays text", 305063,
         "<b>bold?</b> &amp; <span foreground=\"red\">red</span> &lt;", true},
        {"empty notes", 305064, "", true},
        {"nothing newer than the floor", 305062, "never shown", false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        // The table is emptied so that each case's single row is the only release the check can
        // find.
        ServidorPruebas::vaciarVersiones();
        ServidorPruebas::insertarVersion(caso.ultimaVersion, "win32", caso.notas,
                                         ServidorPruebas::urlBase());
        // A fresh launcher per case, so no installer or view text is carried over between cases.
        NucleoLauncher nucleo;
        Gtk::TextView* texto =
            nucleo.getInterfazLaunch()->getDialogoSeleccionAct()->getTextViewDescripcion();
        ASSERT_NE(texto, nullptr);
        // Whatever stood there before is replaced, not added to.
        const std::string previo = "left over";
        // Preset text tells replacement apart from appending. In the case that is not offered, it
        // shows the view was not touched.
        texto->get_buffer()->set_text(previo);

        const bool ofrecida = nucleo.comprobarNuevasActualizaciones();

        ASSERT_EQ(ofrecida, caso.ofrecida);
        // `true` asks for the whole buffer, hidden characters included.
        const std::string mostrado = texto->get_buffer()->get_text(true);
        InstaladorVersion* instalador = nucleo.getModulosLauncher()->getInstaladorVersion();
        if (caso.ofrecida) {
            EXPECT_EQ(mostrado, caso.notas);
            ASSERT_NE(instalador, nullptr);
            // The installer exists only when a release was offered, and it carries that release's
            // number.
            EXPECT_EQ(instalador->getUltimaVersion(), caso.ultimaVersion);
        } else {
            EXPECT_EQ(mostrado, previo);
            EXPECT_EQ(instalador, nullptr);
        }
    }
}

// Notes that are not UTF-8 reach the view with each invalid byte replaced, a
// NUL included, and nothing after it lost.
TEST(NotasTest, LosBytesNoValidosSeSustituyenUnoAUno)
{
    // Skips directly through `hayPantalla` and `GTEST_SKIP`.
    if (!hayPantalla())
        GTEST_SKIP() << "no X display";
    ASSERT_TRUE(ServidorPruebas::asegurarServidor());
    ServidorPruebas::vaciarVersiones();
    const NotasBinarias binarias;
    // `sizeof notas - 1` keeps the embedded NUL and drops only the terminator; a `std::string`
    // built from the bare pointer would stop at the NUL. The cut-off sequence before '!' is two
    // bytes, so it is expected to become two substitutes.
    const char notas[] = "Caf\xe9 ok\n\0 after\t\xe2\x82!";
    NotasBinarias::publicar(305063, std::string(notas, sizeof notas - 1),
                            ServidorPruebas::urlBase());
    NucleoLauncher nucleo;

    ASSERT_TRUE(nucleo.comprobarNuevasActualizaciones());

    Gtk::TextView* texto =
        nucleo.getInterfazLaunch()->getDialogoSeleccionAct()->getTextViewDescripcion();
    ASSERT_NE(texto, nullptr);
    // What each invalid byte is expected to become in the view.
    const std::string sustituto = "\xef\xbf\xbd";
    EXPECT_EQ(texto->get_buffer()->get_text(true), "Caf" + sustituto + " ok\n" + sustituto
                                                       + " after\t" + sustituto + sustituto + "!");
}
