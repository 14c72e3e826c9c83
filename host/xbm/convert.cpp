/*
 * Converts one image between XBM and PBM or PNG: the filter module handles the XBM side, a row
 * source or sink the other. convertFile checks the pair of formats, then the input, then begins a
 * temporary output and passes its path to one of two helpers. One sends the module's rows into a
 * sink, the other gives the module a source to take rows from. Formats come from an extension or a
 * bare word, both matched against the same table.
 */
#include "convert.h"

#include <strings.h>

#include "filter.h"
#include "files.h"
#include "output.h"
#include "pbm.h"
#include "png.h"

namespace {

// Every format but Png ends up as PBM here, so Xbm must be ruled out beforehand; convertFile does
// that with checkConvertible.
Status createSink(Format format, const std::string& path, int32_t width, int32_t height,
                  std::unique_ptr<RowSink>& sink) {
    if (format == Format::Png) return createPngSink(path, width, height, sink);
    return createPbmSink(path, width, height, sink);
}

Status writeFromXbm(const FilterModule& module, const std::string& input, const std::string& output, Format to,
                    RowProgress* progress) {
    XbmInfo info;
    // A sink needs the width and height when it is created, so the module is asked for them before
    // any row is loaded.
    Status queried = queryXbm(module, input, info);
    if (!queried) return queried;
    std::unique_ptr<RowSink> sink;
    Status created = createSink(to, output, info.width, info.height, sink);
    if (!created) return created;
    return loadXbm(module, input, info, *sink, progress);
}

Status writeXbm(const FilterModule& module, const std::string& input, Format from, const std::string& output,
                RowProgress* progress) {
    std::unique_ptr<RowSource> source;
    Status opened = openSource(from, input, source);
    if (!opened) return opened;
    return saveXbm(module, output, *source, progress);
}

}  // namespace

// On no match *format keeps its old value, which drawImage in main.cpp relies on for its default.
bool formatOfWord(const std::string& word, Format* format) {
    static const struct {
        const char* word;
        Format format;
    } formats[] = {{"xbm", Format::Xbm}, {"pbm", Format::Pbm}, {"png", Format::Png}};
    for (const auto& known : formats) {
        if (strcasecmp(word.c_str(), known.word) == 0) {
            *format = known.format;
            return true;
        }
    }
    return false;
}

bool formatOfName(const std::string& path, Format* format) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a folder: "pics.d/cat" has its dot at 4 and slash at
    // 6, so no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    return formatOfWord(path.substr(dot + 1), format);
}

const char* extensionOf(Format format) {
    switch (format) {
    case Format::Xbm: return "xbm";
    case Format::Pbm: return "pbm";
    case Format::Png: return "png";
    }
    return "";
}

Status checkConvertible(Format from, Format to) {
    // Xbm to Png compares true with false and passes; Pbm to Png compares false with false and
    // fails, as does Xbm to Xbm.
    if ((from == Format::Xbm) != (to == Format::Xbm)) return Status::success();
    return Status::failure(std::string("cannot convert ") + extensionOf(from) + " to " + extensionOf(to) +
                           ": one side must be XBM, the other PBM or PNG");
}

Status openSource(Format format, const std::string& path, std::unique_ptr<RowSource>& source) {
    if (format == Format::Png) return openPngSource(path, source);
    return openPbmSource(path, source);
}

Status convertFile(const FilterModule& module, const std::string& input, Format from, const std::string& output,
                   Format to, RowProgress* progress) {
    Status convertible = checkConvertible(from, to);
    if (!convertible) return convertible;
    int64_t size;
    Status readable = checkInputFile(input, &size);
    if (!readable) return readable;
    // Any return before commit lets the destructor remove the temporary folder, leaving the target
    // alone.
    AtomicOutput out;
    Status begun = out.begin(output);
    if (!begun) return begun;
    Status converted = from == Format::Xbm ? writeFromXbm(module, input, out.path(), to, progress)
                                           : writeXbm(module, input, from, out.path(), progress);
    if (!converted) return converted;
    return out.commit();
}
