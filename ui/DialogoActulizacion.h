#pragma once

#include "transfer/AvanceTransferencia.h"

#include <gtkmm/box.h>

#include <ctime>
#include <string>

class InterfazLauncher;

namespace Gtk {
class Button;
class Label;
class ProgressBar;
} // namespace Gtk

/// The download progress panel: progress bar with percentage, speed, amount
/// of the current file and file counter; its close button becomes active once
/// the update is complete; beside it, while a transfer is retried, which retry
/// it is and the wait before it. Built from "DialogoActualizacion.glade";
/// widgets missing from the layout stay null and are skipped.
///
/// The transfers report to it as their AvanceTransferencia: it shows their
/// figures at its own pace (speed and amounts when the clock's second
/// changes, the bar at most every RefrescoVentana::refrescoMs), keeps the
/// window live meanwhile, and answers "stop" once the controller has called
/// cancelar.
class DialogoActulizacion : public Gtk::HBox, public AvanceTransferencia {
public:
    explicit DialogoActulizacion(InterfazLauncher& ventana);
    ~DialogoActulizacion() override;

    void InicializarGlade();

    /// Fraction received, 0 to 1.
    void actualizaEstado(double fraccion);
    /// Speed in KB per second (1 KB = 1024 bytes).
    void actualizaVelocidad(double kbPorSegundo);
    /// Amount received and total of the current file, both in KB.
    void actualizaInfoDescarga(double recibido, double total);
    /// File `numero` (counted from 1) of `total`.
    void actualizaNumFicheros(int numero, int total);
    void FinalizaDescarga();
    void setActiveCerrar();
    /// Retry `reintento` of at most `maximo` is due in `segundos` (0: it
    /// runs now).
    void actualizaReintento(int reintento, int maximo, long segundos);
    /// No retry is due any more: both retry labels empty.
    void limpiaReintento();

    /// The user gave the update up: every transfer reporting here stops.
    void cancelar();

    void inicioFichero(long long recibidos) override;
    void bytesRecibidos(long long recibidos, long long total) override;
    void sinCifras() override;
    void reintentoPendiente(int numero, int maximo, long segundos) override;
    void enPausa() override;
    void sinReintento() override;
    bool detener() override;

    /// The texts the panel shows for the given figures.
    static std::string textoEstado(double fraccion);
    static std::string textoVelocidad(double kbPorSegundo);
    static std::string textoInfoDescarga(double recibido, double total);
    static std::string textoNumFicheros(int numero, int total);
    static std::string textoReintento(int reintento, int maximo);
    static std::string textoEspera(long segundos);

private:
    // Widgets of the layout tree; they belong to the panel as its descendants.
    Gtk::Widget* boxActualizador;
    Gtk::Button* botonCerrar;
    Gtk::Label* infoDescarga;
    Gtk::Label* velocidadDesc;
    Gtk::Label* numFicheros;
    Gtk::ProgressBar* barraProgreso;
    Gtk::Label* reintento;
    Gtk::Label* esperaReintento;
    InterfazLauncher& ventana;
    // The speed interval of the file being fetched: when it began, and the
    // bytes received by then.
    time_t comienzo;
    double recibidosAlComienzo;
    bool cancelada;
};
