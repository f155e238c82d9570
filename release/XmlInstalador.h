#pragma once

#include <libxml++/parsers/saxparser.h>
#include <libxml/parser.h>

#include <string>
#include <vector>

#include "release/InstaladorVersion.h"

/// Reads a release's file list document: every end of a "fichero" element
/// appends one entry (the latest "nombre", "ruta", "bytes" and "sha256" seen
/// since the previous "fichero" end, on any element) to the bound record,
/// with the "parche" elements seen since then ("desde", "archivo", "tamano",
/// "huella"). One reader reads one document. The root element's "version"
/// and "plataforma" are kept.
///
/// The document comes from the network: while the reader exists, no external
/// entity or DTD is loaded (internal entities still substitute).
class XmlInstalador : public xmlpp::SaxParser {
public:
    /// The name of a release's file list, in its release folder and as the
    /// settings folder keeps the last one.
    static constexpr const char* nombreLista = "XmlInstalacion.xml";

    explicit XmlInstalador(InstaladorVersion& instalador);
    ~XmlInstalador() override;

    enum class Lectura { Leida, SinFirma, Ilegible };
    /// Reads the file list kept at `ruta` into `lista`, and its root's
    /// "version" and "plataforma". With a release key (`clave` not empty)
    /// only the very bytes that the signature at `rutaFirma` verifies are
    /// read: SinFirma when it does not verify. Ilegible: no list to read.
    static Lectura leerGuardada(const std::string& ruta, const std::string& rutaFirma,
                                const std::string& clave, InstaladorVersion& lista,
                                std::string& version, std::string& plataforma);

    /// Reads the document itself, then parses it from memory, so that the
    /// entity loader never has to open anything.
    void parse_file(const Glib::ustring& fichero) override;

    /// The root element's "version" and "plataforma" attributes as read;
    /// empty when absent.
    const std::string& getVersionLista() const { return versionLista; }
    const std::string& getPlataformaLista() const { return plataformaLista; }

protected:
    void on_start_element(const Glib::ustring& nombre,
                          const AttributeList& atributos) override;
    void on_end_element(const Glib::ustring& nombre) override;

private:
    std::string nombreFichero;
    std::string rutaFichero;
    std::string bytesFichero;
    std::string sha256Fichero;
    std::vector<InstaladorVersion::TextoParche> parches;
    std::string versionLista;
    std::string plataformaLista;
    bool raizLeida = false;
    InstaladorVersion& instaladorVersion;
    xmlExternalEntityLoader cargadorAnterior;   // given back when the reader goes
};
