#pragma once

/// What a transfer tells about itself while it runs, and where it asks
/// whether to go on. The transfer calls it on its own thread, at most a few
/// times per libcurl progress report (never per byte received) and once per
/// step of a pause before a retry: an implementation that draws paces
/// itself.
class AvanceTransferencia {
public:
    virtual ~AvanceTransferencia() = default;

    /// A release file starts counting from `recibidos` bytes: when it begins
    /// (a part kept from before included) and when it starts over from its
    /// first byte.
    virtual void inicioFichero(long long recibidos) = 0;
    /// Bytes of the release file received so far, earlier attempts
    /// included, and its total: the declared size, else what the server
    /// announced, else 0.
    virtual void bytesRecibidos(long long recibidos, long long total) = 0;
    /// A transfer without figures (the file list, its signature) is running.
    virtual void sinCifras() = 0;
    /// Retry `numero` of at most `maximo` is due in `segundos`: when its
    /// pause begins, whenever the whole seconds left change, and with 0 when
    /// it runs.
    virtual void reintentoPendiente(int numero, int maximo, long segundos) = 0;
    /// One step, about 20 ms, of a pause before a retry.
    virtual void enPausa() = 0;
    /// The file ended, whichever way: no retry is due any more.
    virtual void sinReintento() = 0;
    /// True abandons the running transfer (or pause) at once, and makes
    /// every later one fail before its first request. Asked at every
    /// progress report and pause step.
    virtual bool detener() = 0;
};
