/*
 * The constructor changes the release table's description column to LONGBLOB, and the destructor
 * turns it back into utf8mb4 text. Between the two, publicar inserts rows whose notes are
 * arbitrary bytes.
 */
#include "support/NotasBinarias.h"

#include "files/HuellaSha256.h"
#include "support/ServidorPruebas.h"

NotasBinarias::NotasBinarias()
{
    ServidorPruebas::sql("ALTER TABLE tarsenvik_version MODIFY t_descripcion LONGBLOB NOT NULL");
}

NotasBinarias::~NotasBinarias()
{
    // The rows are deleted first, so no binary notes remain when the column is converted back to
    // text.
    ServidorPruebas::vaciarVersiones();
    ServidorPruebas::sql("ALTER TABLE tarsenvik_version MODIFY t_descripcion TEXT "
                         "CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci NOT NULL");
}

// The notes are written as X'…', with two hex digits for each byte of notas. The base path goes in
// as a quoted string.
void NotasBinarias::publicar(int version, const std::string& notas, const std::string& base)
{
    // A hexadecimal literal reaches the column byte for byte, whatever the
    // connection's character set.
    ServidorPruebas::sql("INSERT INTO tarsenvik_version (t_version, t_plataforma, t_descripcion, "
                         "t_path_fichero_xml) VALUES ("
                         + std::to_string(version) + ", 'win32', X'" + HuellaSha256::hexadecimal(notas) + "', '"
                         + base + "')");
}
