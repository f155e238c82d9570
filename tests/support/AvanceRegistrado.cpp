/*
 * Records each progress report in the public vectors and counters, and sets detenerYa once a
 * chosen byte count or pause step is reached. From then on, detener answers stop, and it counts
 * every call it gets in preguntas.
 */
#include "support/AvanceRegistrado.h"

void AvanceRegistrado::inicioFichero(long long recibidos)
{
    inicios.push_back(recibidos);
}

void AvanceRegistrado::bytesRecibidos(long long recibidos, long long total)
{
    bytes.push_back({recibidos, total});
    // With detenerTrasBytes 100, a report of 60 leaves the flag off and one of 120 sets it. Zero
    // stops at the first report, and only a negative value never stops.
    if (detenerTrasBytes >= 0 && recibidos >= detenerTrasBytes)
        detenerYa = true;
}

void AvanceRegistrado::sinCifras()
{
    ++sinCifrasLlamadas;
}

void AvanceRegistrado::reintentoPendiente(int numero, int maximo, long segundos)
{
    reintentos.push_back("Retry " + std::to_string(numero) + " of " + std::to_string(maximo) + "|"
                         + std::to_string(segundos));
}

void AvanceRegistrado::enPausa()
{
    ++pasosPausa;
    // With detenerEnPausa 3, the third pause step sets the flag. Here zero never stops, because
    // the test is > 0.
    if (detenerEnPausa > 0 && pasosPausa >= detenerEnPausa)
        detenerYa = true;
}

void AvanceRegistrado::sinReintento()
{
    ++finesReintento;
}

bool AvanceRegistrado::detener()
{
    ++preguntas;
    return detenerYa;
}
