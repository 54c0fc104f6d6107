// What the PDF fuzz targets share: a classic-xref file around the objects a
// target writes, and a load of a file through the PDF importer.
#pragma once

#include <string>
#include <vector>

struct EngineContext;

// A PDF 1.4 file holding the objects (numbered from 1, object 1 the
// catalog) with a classic cross-reference table and its trailer.
std::string FuzzPdf_file(const std::vector<std::string>& objects);

// Loads the bytes through the PDF importer into a new document and closes it;
// a stop reported by a load nobody stopped is a broken promise.
void FuzzPdf_load(EngineContext* ctx, const std::string& bytes);
