#pragma once

#include "transfer/AvanceTransferencia.h"

#include <string>
#include <vector>

/// A transfer's AvanceTransferencia for the tests: records every report and
/// answers "stop" from a chosen point on. Needs no display.
class AvanceRegistrado : public AvanceTransferencia {
public:
    /// One call of bytesRecibidos.
    struct Bytes {
        long long recibidos;
        long long total;
    };

    // Where to start answering "stop"; negative: never.
    long long detenerTrasBytes = -1;  // once this many bytes of a file are reported
    int detenerEnPausa = -1;          // at this step of a pause (1 the first)
    bool detenerYa = false;           // from now on

    std::vector<Bytes> bytes;
    std::vector<long long> inicios;  // what each file started counting from
    int sinCifrasLlamadas = 0;
    /// Every countdown shown, "Retry N of M|S" (S the seconds left).
    std::vector<std::string> reintentos;
    int pasosPausa = 0;
    int finesReintento = 0;
    int preguntas = 0;  // calls of detener

    void inicioFichero(long long recibidos) override;
    void bytesRecibidos(long long recibidos, long long total) override;
    void sinCifras() override;
    void reintentoPendiente(int numero, int maximo, long segundos) override;
    void enPausa() override;
    void sinReintento() override;
    bool detener() override;
};
