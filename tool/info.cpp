#include "tool/info.h"

#include <memory>

#include "tool/convert.h"
#include "tool/input.h"

Status describeFile(const FilterModule& module, const std::string& path, Description& description) {
    auto input = std::make_unique<Input>();
    Status opened = input->open(path);
    if (!opened) return opened;
    Format format;
    Status known = formatOf(*input, false, Format::Xbm, &format, &description.kind);
    if (!known) return known;
    description.xbm = format == Format::Xbm;
    if (description.xbm) {
        XbmFile xbm;
        Status prepared = xbm.prepare(*input);
        if (!prepared) return prepared;
        return queryXbm(module, xbm.path(), description.info).about(input->name());
    }
    std::unique_ptr<RowSource> source;
    Status header = openSource(format, std::move(input), source);
    if (!header) return header;
    description.info.width = source->width();
    description.info.height = source->height();
    return Status::success();
}
