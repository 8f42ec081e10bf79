#include "output/metadata_outcome.h"

#include "audio/file_handle.h"
#include "run/console.h"
#include "run/display_name.h"

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace

std::string chunks_lost_in(std::FILE* input, const AudioInfo& info, SampleFormat format) {
    if (!info.layout.kept || info.layout.container == format_row(format).container) return {};
    // The reader goes on from where it stands.
    const off_t position = ftello(input);
    const std::string lost = joined(chunks_without_place(input, info.layout));
    if (position >= 0) fseeko(input, position, SEEK_SET);
    return lost;
}

std::string chunks_lost_by_rewrite(const std::string& path, const Options& options) {
    if (!options.output_format || options.drop_metadata) return {};
    FileHandle input = open_for_reading(path);
    if (!input) return {};
    AudioInfo info;
    info.keep_header = true;
    const InputFormat* format = open_audio_file(input.get(), info);
    if (!format) return {};
    const std::string lost = chunks_lost_in(input.get(), info, output_format_for(options.output_format, info.sample_format));
    format->close(info.reader_state);
    return lost;
}

void refuse_format_change(const std::string& path, const Options& options, const std::string& lost,
                          FileFacts& facts) {
    const int bits_option = options.output_format ? format_row(*options.output_format).bits_option : 0;
    facts.reason = format_text("not rewritten: -b %d would drop its %s chunk(s)", bits_option, lost.c_str());
    console_printf(" Not rewriting %s: -b %d would drop its %s chunk(s); add --drop-metadata to rewrite it "
                   "without them.\n",
                   display_name(path).c_str(), bits_option, lost.c_str());
}

void tell_metadata_outcome(const MetadataCarry& metadata, const std::string& path, FileFacts& facts) {
    facts.metadata_updated = metadata.updated;
    facts.metadata_dropped = metadata.dropped;
    facts.metadata_stale = metadata.stale;
    if (!metadata.dropped.empty())
        console_printf("Warning: %s was rewritten without its %s chunk(s) (--drop-metadata).\n", display_name(path).c_str(),
                       joined(metadata.dropped).c_str());
    if (!metadata.stale.empty())
        console_printf("Warning: %s: its %s no longer %s the rewritten audio.\n", display_name(path).c_str(),
                       joined(metadata.stale).c_str(), metadata.stale.size() == 1 ? "matches" : "match");
}
