#include "tool/convert.h"

#include <cctype>

#include "tool/arrays.h"
#include "tool/filter_calls.h"
#include "tool/files.h"
#include "tool/netpbm.h"
#include "tool/output.h"
#include "tool/pbm.h"
#include "tool/png_image.h"
#include "tool/system.h"

namespace {

std::string upper(const char* word) {
    std::string text = word;
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

Status createSink(Format format, FilePtr file, int32_t width, int32_t height, std::unique_ptr<RowSink>& sink) {
    if (format == Format::Png) return createPngSink(std::move(file), width, height, sink);
    return createPbmSink(std::move(file), width, height, sink);
}

// Puts the output in place now, or hands it to its batch's groups.
Status finishOutput(std::unique_ptr<AtomicOutput> out, const Conversion& conversion) {
    // Without groups the result is that of the commit itself. With groups the ownership moves to
    // them, and success says only that the output was handed over, not that it is in place.
    if (conversion.groups == nullptr) return out->commit();
    conversion.groups->add(std::move(out));
    return Status::success();
}

Status writeFromXbm(const FilterModule& module, Input& input, const Conversion& conversion, RowProgress* progress) {
    XbmFile xbm;
    Status prepared = xbm.prepare(input);
    if (!prepared) return prepared;
    XbmInfo info;
    Status queried = queryXbm(module, xbm.path(), info);
    if (queried) queried = checkXbmHolds(xbm.path(), info);
    if (!queried) return queried.about(input.name());
    auto out = std::make_unique<AtomicOutput>();
    sys::FileIdentity from;
    Status begun = out->begin(conversion.output, "", false, input.identity(from) ? &from : nullptr);
    if (!begun) return begun;
    FilePtr file;
    Status opened = out->open(file);
    if (!opened) return opened;
    std::unique_ptr<RowSink> sink;
    Status created = createSink(conversion.to, std::move(file), info.width, info.height, sink);
    if (!created) return created.about(out->name());
    NamedSink named(*sink, out->name());
    Status loaded = loadXbm(module, xbm.path(), info, named, progress);
    if (!loaded) return loaded.about(input.name());
    return finishOutput(std::move(out), conversion);
}

// The array is named after the output; on standard output, after the input.
std::string arrayNameOf(const Conversion& conversion) {
    // A name from --name wins. Otherwise "cat.pbm logo.xbm" names the array after logo.xbm, and
    // "--to xbm cat.pbm -" after cat.pbm. A path that the system takes for standard output is
    // treated as - is, since its own name says nothing about the image.
    if (!conversion.arrayName.empty()) return conversion.arrayName;
    if (conversion.output != "-" && !sys::isStandardOutputName(conversion.output))
        return arrayNameFor(conversion.output);
    return arrayNameFor(conversion.input == "-" ? "" : conversion.input);
}

Status writeXbm(const FilterModule& module, std::unique_ptr<Input> input, Format from, const Conversion& conversion,
                RowProgress* progress, std::string* notice) {
    sys::FileIdentity known;
    const sys::FileIdentity* identity = input->identity(known) ? &known : nullptr;
    std::unique_ptr<RowSource> source;
    Status opened = openSource(from, std::move(input), source);
    if (!opened) return opened;
    const std::string outputName = conversion.output == "-" ? STANDARD_OUTPUT : conversion.output;
    const std::string arrayName = arrayNameOf(conversion);
    Status fits = checkXbmFits(source->width(), source->height(), arrayName);
    if (!fits) return fits.about(outputName);
    auto out = std::make_unique<AtomicOutput>();
    Status begun = out->begin(conversion.output, arrayName, true, identity);
    if (!begun) return begun;
    Status saved = saveXbm(module, out->path(), *source, progress);
    if (!saved) return saved.about(out->name());
    if (notice != nullptr) *notice = source->notice();
    return finishOutput(std::move(out), conversion);
}

}  // namespace

Status formatOf(Input& input, bool fromGiven, Format from, Format* format, std::string* kind) {
    if (fromGiven) {
        *format = from;
        *kind = upper(extensionOf(from));
        return Status::success();
    }
    const Content content = contentOf(input);
    if (!content.readable)
        return Status::failure(std::string("a ") + content.kind +
                               " image, which xbm does not read (it reads XBM, PBM, PGM, PPM and PNG)")
            .about(input.name());
    *format = content.format;
    *kind = content.kind;
    return Status::success();
}

Status openSource(Format format, std::unique_ptr<Input> input, std::unique_ptr<RowSource>& source) {
    if (format == Format::Png) return openPngSource(std::move(input), source);
    return openNetpbmSource(std::move(input), source);
}

Status convertFile(const FilterModule& module, const Conversion& conversion, RowProgress* progress,
                   std::string* notice) {
    auto input = std::make_unique<Input>();
    Status opened = input->open(conversion.input);
    if (!opened) return opened;
    Format from;
    std::string kind;
    Status known = formatOf(*input, conversion.fromGiven, conversion.from, &from, &kind);
    if (!known) return known;
    if ((from == Format::Xbm) == (conversion.to == Format::Xbm))
        return Status::failure("cannot convert " + kind + " to " + upper(extensionOf(conversion.to)) +
                               ": one side must be XBM")
            .about(input->name());
    if (from == Format::Xbm) return writeFromXbm(module, *input, conversion, progress);
    return writeXbm(module, std::move(input), from, conversion, progress, notice);
}
