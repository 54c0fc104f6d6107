// Workbooks laid out by hand for the Excel tests: BIFF records written into a
// one-stream compound file, so that a test can put exactly the records (and
// the broken ones) that it is about.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/vfs.h"
#include "office/compound_file.h"
#include "office/excel/xls_reader.h"

namespace excel_test {

// Reads a whole workbook file held in memory through the importer's reader,
// handing what it finds to sink; the reader's error.
inline ErrorNumber readWorkbook(const std::string& bytes, const XlsSheetSink& sink)
{
    VfsHandle* loader = nullptr;
    ErrorNumber error =
        Vfs_openMemory(bytes.data(), bytes.size(), 0, VfsOpen_read | VfsOpen_randomAccess, &loader, nullptr, nullptr);
    if (error != 0)
        return error;
    CompoundFile* file = nullptr;
    error = CompoundFile_open(loader, &file);
    if (error == 0)
        error = XlsImport_read(nullptr, file, &sink);
    CompoundFile_close(&file);
    (void)Vfs_close(loader);
    return error;
}

inline void add16(std::string* out, std::uint32_t value)
{
    out->push_back(char(value & 0xFF));
    out->push_back(char((value >> 8) & 0xFF));
}

inline void add32(std::string* out, std::uint32_t value)
{
    add16(out, value & 0xFFFF);
    add16(out, value >> 16);
}

inline void addDouble(std::string* out, double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    add32(out, std::uint32_t(bits));
    add32(out, std::uint32_t(bits >> 32));
}

inline std::string record(std::uint16_t type, const std::string& body)
{
    std::string out;
    add16(&out, type);
    add16(&out, std::uint32_t(body.size()));
    return out + body;
}

inline std::string bof(std::uint16_t version, std::uint16_t type)
{
    std::string body;
    add16(&body, version);
    add16(&body, type);
    body.append(version == 0x0600 ? 12 : 4, '\0');
    return record(0x0809, body);
}

inline std::string eof()
{
    return record(0x000A, "");
}

// A cell record body: row, column, cell format, then rest.
inline std::string cell(std::uint16_t row, std::uint16_t column, std::uint16_t xf, const std::string& rest = "")
{
    std::string body;
    add16(&body, row);
    add16(&body, column);
    add16(&body, xf);
    return body + rest;
}

inline std::string number(std::uint16_t row, std::uint16_t column, double value, std::uint16_t xf = 15)
{
    std::string rest;
    addDouble(&rest, value);
    return record(0x0203, cell(row, column, xf, rest));
}

inline std::string label8(std::uint16_t row, std::uint16_t column, const std::string& text, std::uint16_t xf = 15)
{
    std::string rest;
    add16(&rest, std::uint32_t(text.size()));
    rest.push_back('\0');
    return record(0x0204, cell(row, column, xf, rest + text));
}

inline std::string font8(const std::string& name)
{
    std::string body;
    add16(&body, 200);
    add16(&body, 0);
    add16(&body, 0x7FFF);
    add16(&body, 400);
    add16(&body, 0);
    body.push_back('\0');
    body.append(3, '\0');
    body.push_back(char(name.size()));
    body.push_back('\0');
    return record(0x0031, body + name);
}

// A BIFF8 XF of a font and a number format.
inline std::string xf8(std::uint16_t font, std::uint16_t format, bool style)
{
    std::string body;
    add16(&body, font);
    add16(&body, format);
    add16(&body, style ? 0xFFF5 : 0x0001);
    body.append(14, '\0');
    return record(0x00E0, body);
}

inline std::string format8(std::uint16_t index, const std::string& code)
{
    std::string body;
    add16(&body, index);
    add16(&body, std::uint32_t(code.size()));
    body.push_back('\0');
    return record(0x041E, body + code);
}

// The globals a BIFF8 workbook needs before its own records: five fonts and
// sixteen cell formats (15 the default), each of the General format.
inline std::string basicGlobals()
{
    std::string out = bof(0x0600, 0x0005);
    for (int i = 0; i < 5; ++i)
        out += font8("Arial");
    for (int i = 0; i < 16; ++i)
        out += xf8(0, 0, i < 15);
    return out;
}

inline std::string boundSheet8(std::uint32_t position, const std::string& name, std::uint8_t hidden = 0,
                               std::uint8_t type = 0)
{
    std::string body;
    add32(&body, position);
    body.push_back(char(hidden));
    body.push_back(char(type));
    body.push_back(char(name.size()));
    body.push_back('\0');
    return record(0x0085, body + name);
}

// A workbook stream: globals (which must end without EOF and without the
// sheet list), then the sheets' records (each without BOF and EOF).
inline std::string workbook(const std::string& globals, const std::vector<std::string>& sheets,
                            std::uint16_t sheetBofVersion = 0x0600)
{
    std::string lists;
    std::uint32_t size = std::uint32_t(globals.size() + eof().size());
    for (std::size_t i = 0; i < sheets.size(); ++i)
        size += std::uint32_t(boundSheet8(0, "Sheet" + std::to_string(i + 1)).size());
    std::string body;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        lists += boundSheet8(size + std::uint32_t(body.size()), "Sheet" + std::to_string(i + 1));
        body += bof(sheetBofVersion, 0x0010) + sheets[i] + eof();
    }
    return globals + lists + eof() + body;
}

// A version 3 compound file holding one stream in regular sectors (padded
// to 4096 bytes so that it never goes to the mini stream): the FAT sectors
// first (as many as the file needs, up to the header's 109), then the
// directory, then the stream.
inline std::string compoundFile(std::string stream, const std::u16string& name = u"Workbook")
{
    const std::uint32_t size = std::uint32_t(stream.size());
    if (stream.size() < 4096)
        stream.append(4096 - stream.size(), '\0');
    stream.append((512 - stream.size() % 512) % 512, '\0');
    const std::uint32_t dataSectors = std::uint32_t(stream.size() / 512);
    std::uint32_t fatSectors = 1;
    while (fatSectors * 128 < fatSectors + 1 + dataSectors)
        ++fatSectors;
    const std::uint32_t directorySector = fatSectors;
    std::string header(512, '\0');
    const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(&header[0], signature, 8);
    auto put16 = [](std::string* s, std::size_t at, std::uint32_t v) {
        (*s)[at] = char(v);
        (*s)[at + 1] = char(v >> 8);
    };
    auto put32 = [&](std::string* s, std::size_t at, std::uint32_t v) {
        put16(s, at, v & 0xFFFF);
        put16(s, at + 2, v >> 16);
    };
    put16(&header, 24, 0x3E);
    put16(&header, 26, 3);
    put16(&header, 28, 0xFFFE);
    put16(&header, 30, 9);
    put16(&header, 32, 6);
    put32(&header, 44, fatSectors);
    put32(&header, 48, directorySector);
    put32(&header, 56, 4096);
    put32(&header, 60, 0xFFFFFFFE);
    put32(&header, 68, 0xFFFFFFFE);
    for (std::size_t at = 76; at < 512; at += 4)
        put32(&header, at, 0xFFFFFFFF);
    for (std::uint32_t i = 0; i < fatSectors; ++i)
        put32(&header, 76 + 4 * i, i);
    std::string fat(512 * std::size_t(fatSectors), '\xFF');
    for (std::uint32_t i = 0; i < fatSectors; ++i)
        put32(&fat, 4 * i, 0xFFFFFFFD);
    put32(&fat, 4 * directorySector, 0xFFFFFFFE);
    const std::uint32_t first = directorySector + 1;
    for (std::uint32_t i = 0; i < dataSectors; ++i)
        put32(&fat, 4 * (first + i), i + 1 == dataSectors ? 0xFFFFFFFE : first + i + 1);
    std::string directory(512, '\0');
    auto entry = [&](std::size_t index, const std::u16string& entryName, std::uint8_t type, std::uint32_t child,
                     std::uint32_t start, std::uint32_t entrySize) {
        const std::size_t at = index * 128;
        for (std::size_t i = 0; i < entryName.size(); ++i)
            put16(&directory, at + 2 * i, entryName[i]);
        put16(&directory, at + 64, std::uint32_t(2 * (entryName.size() + 1)));
        directory[at + 66] = char(type);
        directory[at + 67] = 1;
        put32(&directory, at + 68, 0xFFFFFFFF);
        put32(&directory, at + 72, 0xFFFFFFFF);
        put32(&directory, at + 76, child);
        put32(&directory, at + 116, start);
        put32(&directory, at + 120, entrySize);
    };
    entry(0, u"Root Entry", 5, 1, 0xFFFFFFFE, 0);
    entry(1, name, 2, 0xFFFFFFFF, first, size < 4096 ? 4096 : size);
    for (std::size_t i = 2; i < 4; ++i) {
        put32(&directory, i * 128 + 68, 0xFFFFFFFF);
        put32(&directory, i * 128 + 72, 0xFFFFFFFF);
        put32(&directory, i * 128 + 76, 0xFFFFFFFF);
    }
    return header + fat + directory + stream;
}

}  // namespace excel_test
