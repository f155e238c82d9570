/*
 * Builds the download progress panel from its layout file and turns transfer figures into its
 * texts: percentage, speed, amounts in KB or MB, file counter and retry labels. The transfer
 * callbacks record the start of each speed interval, pace their updates through RefrescoVentana
 * and keep the window's events running, while detener reports the flag that cancelar sets. Once
 * the update ends, FinalizaDescarga rewrites the labels and setActiveCerrar hands the close button
 * to InterfazLauncher::cerrarActualizador.
 */
#include "ui/DialogoActulizacion.h"

#include "ui/InterfazLauncher.h"
#include "ui/CargaGlade.h"
#include "ui/RefrescoVentana.h"
#include "ui/TextosVentana.h"

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>

namespace {

// The first `n` characters of the rendering of `valor`. Values so small that
// they would render in exponent form read as 0.
std::string primeros(double valor, std::size_t n)
{
    std::string texto = TextosVentana::converString(valor);
    // Example: 0.00001 renders as "1e-05", which would otherwise show as "1e-0"; it becomes "0". A
    // large value such as 1e+20 keeps its exponent text.
    if (texto.find('e') != std::string::npos && valor < 1 && valor > -1)
        texto = "0";
    // This cuts without rounding: 12.3456 with n 5 gives "12.34".
    return texto.substr(0, n);
}

} // namespace

DialogoActulizacion::DialogoActulizacion(InterfazLauncher& ventana)
    : Gtk::HBox(false, 0),
      boxActualizador(nullptr),
      botonCerrar(nullptr),
      infoDescarga(nullptr),
      velocidadDesc(nullptr),
      numFicheros(nullptr),
      barraProgreso(nullptr),
      reintento(nullptr),
      esperaReintento(nullptr),
      ventana(ventana),
      comienzo(0),
      recibidosAlComienzo(0),
      cancelada(false)
{
    // Widgets missing from the layout stay null, and every method below checks for that before
    // using one.
    InicializarGlade();
    // With no layout the panel stays empty but still exists, so the controller can go on with the
    // update.
    if (boxActualizador)
        add(*boxActualizador);
    show_all();
}

DialogoActulizacion::~DialogoActulizacion() = default;

void DialogoActulizacion::InicializarGlade()
{
    CargaGlade::getWidgetGlade(CargaGlade::getGladeFile("DialogoActualizacion.glade"),
                                   "BoxActualizador", "BoxActualizador", &boxActualizador,
                                   "BotonCerrarA", &botonCerrar, "InfoDescargaA", &infoDescarga,
                                   "velocidadDesc", &velocidadDesc, "NumFicherosA", &numFicheros,
                                   "barraProgreso", &barraProgreso, "ReintentoA", &reintento,
                                   "EsperaReintentoA", &esperaReintento, nullptr);
}

std::string DialogoActulizacion::textoEstado(double fraccion)
{
    const double porcentaje = fraccion * 100;
    // Four characters below 10% and five from there. Example: 0.0567 gives "5.67 %", 0.1234 gives
    // "12.34 %", and 1 gives "100 %".
    return primeros(porcentaje, porcentaje < 10 ? 4 : 5) + " %";
}

std::string DialogoActulizacion::textoVelocidad(double kb)
{
    // The switch to MB/s comes at 900 so that the text never needs four digits.
    if (kb >= 900)
        return "Speed: " + primeros(kb / 1024, 4) + " MB/s";
    // Below 900 at most three characters are shown, truncated: 512.75 reads "Speed: 512 KB/s". At
    // 950, 950/1024 = 0.927734 reads "0.92 MB/s".
    return "Speed: " + primeros(kb, 3) + " KB/s";
}

std::string DialogoActulizacion::textoInfoDescarga(double recibido, double total)
{
    // The unit follows the total; a total of 1000 KB would not fit three characters.
    if (total >= 1000)
        return "Downloaded " + primeros(recibido / 1024, 4) + " from " + primeros(total / 1024, 4)
               + " MB";
    // Example: 350.6 of 812.9 KB reads "Downloaded 350 from 812 KB". A total of 2048 KB reads in
    // MB, as "from 2 MB".
    return "Downloaded " + primeros(recibido, 3) + " from " + primeros(total, 3) + " KB";
}

std::string DialogoActulizacion::textoNumFicheros(int numero, int total)
{
    return "Downloading " + TextosVentana::converString(numero) + " from "
           + TextosVentana::converString(total);
}

std::string DialogoActulizacion::textoReintento(int numero, int maximo)
{
    return "Retry " + TextosVentana::converString(numero) + " of "
           + TextosVentana::converString(maximo);
}

std::string DialogoActulizacion::textoEspera(long segundos)
{
    // Zero or less means the retry runs now, so the wait label is emptied instead of showing "in 0
    // s".
    if (segundos <= 0)
        return std::string();
    return "in " + TextosVentana::converString(static_cast<int>(segundos)) + " s";
}

void DialogoActulizacion::actualizaEstado(double fraccion)
{
    // Without the bar there is nothing to draw, its text included.
    if (!barraProgreso)
        return;
    barraProgreso->set_text(textoEstado(fraccion));
    barraProgreso->set_fraction(fraccion);
}

void DialogoActulizacion::actualizaVelocidad(double kb)
{
    if (velocidadDesc)
        velocidadDesc->set_text(textoVelocidad(kb));
}

void DialogoActulizacion::actualizaInfoDescarga(double recibido, double total)
{
    if (infoDescarga)
        infoDescarga->set_text(textoInfoDescarga(recibido, total));
}

void DialogoActulizacion::actualizaNumFicheros(int numero, int total)
{
    if (numFicheros)
        numFicheros->set_text(textoNumFicheros(numero, total));
}

void DialogoActulizacion::FinalizaDescarga()
{
    // The counter label is centred because it now carries the closing message instead of a
    // counter.
    if (numFicheros)
        numFicheros->set_alignment(0.5, 0.5);
    if (infoDescarga)
        infoDescarga->set_text("");
    if (numFicheros)
        numFicheros->set_text("System updated correctly");
    if (velocidadDesc)
        velocidadDesc->set_text("");
}

void DialogoActulizacion::setActiveCerrar()
{
    // Without its close button the user could not leave the window: close it now.
    if (!botonCerrar) {
        ventana.cerrarActualizador();
        return;
    }
    botonCerrar->set_sensitive(true);
    // The handler is attached only when this is called, and each call attaches one more connection
    // to the click signal.
    botonCerrar->signal_clicked().connect(
        sigc::mem_fun(ventana, &InterfazLauncher::cerrarActualizador));
    // With focus on the button, the keyboard can close the window without the mouse.
    botonCerrar->grab_focus();
}

void DialogoActulizacion::actualizaReintento(int numero, int maximo, long segundos)
{
    if (reintento)
        reintento->set_text(textoReintento(numero, maximo));
    if (esperaReintento)
        esperaReintento->set_text(textoEspera(segundos));
}

void DialogoActulizacion::limpiaReintento()
{
    // After every file: a label set again, even to the same text, is laid out again.
    if (reintento && !reintento->get_text().empty())
        reintento->set_text("");
    if (esperaReintento && !esperaReintento->get_text().empty())
        esperaReintento->set_text("");
}

void DialogoActulizacion::cancelar()
{
    // Only a flag is set here. Transfers see it at their next call to detener.
    cancelada = true;
}

void DialogoActulizacion::inicioFichero(long long recibidos)
{
    // This starts a speed interval. The bytes already present, for example those of a continued
    // part, are recorded so they do not count toward the speed.
    comienzo = time(nullptr);
    recibidosAlComienzo = static_cast<double>(recibidos);
}

void DialogoActulizacion::bytesRecibidos(long long recibidosFichero, long long totalFichero)
{
    const double descargado = static_cast<double>(recibidosFichero);
    const double total = static_cast<double>(totalFichero);
    // Speed and amounts about once a clock second.
    if (comienzo != 0 && descargado != 0) {
        // time() has one-second resolution, so difftime is a whole number. The 0.2 test therefore
        // passes as soon as the clock's second changes, and a report within the same second is
        // skipped.
        const double transcurrido = difftime(time(nullptr), comienzo);
        if (transcurrido >= 0.2) {
            // Example: 3145728 bytes received since the interval began, over 2 s: 3145728/1024/2 =
            // 1536 KB/s, shown as "Speed: 1.5 MB/s".
            actualizaVelocidad((descargado - recibidosAlComienzo) / 1024 / transcurrido);
            // The next interval starts from this report.
            comienzo = time(nullptr);
            recibidosAlComienzo = descargado;
            actualizaInfoDescarga(descargado / 1024, total / 1024);
        }
    }
    // The last fraction of a file is always set, and drawn at the next refresh.
    const bool completo = total > 0 && descargado >= total;
    // This is called on every report so that the shared pacing clock keeps running even when the
    // fraction is not drawn.
    const bool refrescar = RefrescoVentana::refrescarInterfaz();
    // An unknown or zero total leaves the bar untouched, and so does a received count above the
    // total, so the fraction stays between 0 and 1.
    if ((refrescar || completo) && total > 0 && descargado <= total)
        actualizaEstado(descargado / total);
}

void DialogoActulizacion::sinCifras()
{
    // With no total known there is nothing to draw, but the window still gets its paced events.
    RefrescoVentana::refrescarInterfaz();
}

void DialogoActulizacion::reintentoPendiente(int numero, int maximo, long segundos)
{
    actualizaReintento(numero, maximo, segundos);
}

void DialogoActulizacion::enPausa()
{
    // Every step of a pause: a close must end it at once.
    RefrescoVentana::actualizarInterfaz();
}

void DialogoActulizacion::sinReintento()
{
    limpiaReintento();
}

bool DialogoActulizacion::detener()
{
    return cancelada;
}
