#include "app/usage.h"

#include <cstdio>

#include "app/build_info.h"
#include "run/loudness_modes.h"

namespace {

constexpr const char* lines_before_modes[] = {
    "Written by the QuelvaneS developers; ReplayGain analysis after the published method.\n",
    "Special version for multichannel audio as a number of mono wave files.\n",
    "Thanks to everyone who reported bugs and tested the multichannel variant.\n\n",
    " Usage: quelvanes [options] input.wav [...] [-e cmd [args]]\n\n",
    " OPTIONS\n",
    "  -h, --help       Prints this help information.\n",
    "  -m, --modify     Allow manual change to gain setting after analysis but\n",
    "                   before applying gain. DEFAULT is off.\n",
    "  -q, --adc        Apply Album based DC Offset correction.\n",
    "                   DEFAULT is Track based DC Offset correction.\n",
    "  -p, --no_offset  Do NOT apply DC Offset correction.\n",
    "  -c, --calculate  Calculates and prints gain settings, and DC Offsets BUT\n",
    "                   DOES NOT APPLY THEM - This is the DEFAULT.\n",
    "  -x, --scale      Writes scale values to stdout in the format: n.nnnnnn\n",
    "                   In Album mode it only writes the Album Scale value, and\n",
    "                   in Title mode it only writes the Title Scale values.\n",
    "                   ONLY works in Calculation mode.\n",
    "  -y, --apply      Calculates and APPLIES gain settings, and applies\n",
    "                   DC Offset correction.\n",
    "  -w, --write      Writes a 'gain' chunk into the Wave Header.\n",
    "                   Stores the scalefactor applied to the wave data as a\n",
    "                   double floating point number. Only written when gain\n",
    "                   is applied. Presence will result in file being skipped\n",
    "                   if reprocessed.\n",
    "                   (Unless '--force' or '--undo-gain' are specified.)\n",
    "      --force      Forces the reprocessing of a file that contains a 'gain'\n",
    "                   chunk and will result in the new scalefactor overwriting\n",
    "                   the existing value.\n",
    "      --undo-gain  Reads the scalefactor in the 'gain' chunk and uses the\n",
    "                   value to reverse the previously applied gain. This will NOT\n",
    "                   recreate a bit identical version of the original file, but\n",
    "                   it will be rescaled to the original level.\n",
    "  -z, --recursive  Search for files recursively, each folder as an album\n",
    "  -l, --log        Write log file.(Default filename = QVLog.txt)\n",
    "  -f, --logfile    Specify log filename. (Assumes -l if present.)\n",
    "  -n, --noclip     NO Clipping Prevention.\n",
    "  -d, --dither X   Dither output, where X =\n",
    "               0   for       dither OFF (default).\n",
    "               1   for       dither without Noise Shaping.\n",
    "               2   for       dither with Light Noise Shaping.\n",
    "               3   for       dither with Medium Noise Shaping.\n",
    "               4   for       dither with Heavy Noise Shaping.\n",
    "  -t, --limiter    Apply 6dB Hard Limiter to output.\n",
    "  -g, --gain X     Apply additional Manual Gain adjustment in decibels, where\n",
    "             X = any floating point number between -20.0 and +12.0.\n",
    "                   Clipping Prevention WILL be applied UNLESS '-n' is used.\n",
    "  -s, --fast       Calculates and prints gain settings - DOES NOT APPLY THEM.\n",
    "                   NOTE: This method does NOT process all samples, it only\n",
    "                         processes 200 x 16k chunks of samples. Results will\n",
    "                         NOT be as accurate as a full analysis but, with most\n",
    "                         material, will be within +/- 0.5db. Files of 8,192,000\n",
    "                         real samples, or less, will be analysed in full.\n",
    "                         DC Offset is neither calculated nor corrected in\n",
    "                         FAST mode.\n",
    "  -o, --stdout     Write output file to stdout.\n",
    " FORMAT OPTIONS (One option ONLY may be used)\n",
    "  -b, --bits X     Set output sample format, where X =\n",
    "             1     for        8 bit unsigned PCM data.\n",
    "             2     for       16 bit signed PCM data.\n",
    "             3     for       24 bit signed PCM data.\n",
    "             4     for       32 bit signed PCM data.\n",
    "             5     for       32 bit floats.\n",
    "             6     for       16 bit 'aiff' format.\n",
    "         NOTE:     By default, the output file will be of the same bitwidth\n",
    "                   and type as the input file.\n",
    "  -e, --exec Cmd   Execute a command after quelvane.\n",
    "                   The following environment variables are available:\n",
    "                   INPUT_FILE, INPUT_FDIR, INPUT_RDIR, INPUT_NAME,\n",
    "                   TRACK_GAIN, TRACK_PEAK, TRACK_SCALE, TRACK_NEW_PEAK,\n",
    "                   ALBUM_GAIN, ALBUM_PEAK, ALBUM_SCALE, ALBUM_NEW_PEAK,\n",
    "                   DC_OFFSET_L, DC_OFFSET_R,\n",
    "                   TRACK_LOUDNESS, TRACK_LOUDNESS_RANGE, TRACK_TRUE_PEAK,\n",
    "                   ALBUM_LOUDNESS, ALBUM_LOUDNESS_RANGE, ALBUM_TRUE_PEAK\n",
    "  -j, --jobs N     Analyse, and rewrite, up to N files of an album at a time.\n",
    "                   Results are the same as one at a time. DEFAULT is the\n",
    "                   number of processors, at most the album's file count.\n",
    "      --report FILE\n",
    "                   Writes a report of every file and album to FILE, one\n",
    "                   JSON object a line ('-' for stdout; not with -o or -x).\n",
    "      --drop-metadata\n",
    "                   With -b, lets a file change container (WAV and AIFF)\n",
    "                   without the chunks the new one has no place for.\n",
    "      --plot DIR   Draws each album's loudness over time as an SVG in DIR.\n",
    " LOUDNESS OPTIONS\n",
    "      --loudness X Measure by a loudness standard, where X =\n",
};

// After the lines of the loudness modes.
constexpr const char* lines_after_modes[] = {
    "                   rate from 8000Hz to 192000Hz. Mono files of one length\n",
    "                   and rate are one programme (a channel set): the LFE is\n",
    "                   left out and the surrounds weigh 1.41 (WAV channel mask).\n",
    "      --target X   Target loudness in LUFS instead of the mode's (-70 to 0).\n",
    "      --true-peak X Highest true peak after the gain in dBTP instead of the\n",
    "                   mode's (-20 to 0), or 'off': true peak not measured.\n",
    "                   '-n' leaves the true peak unlimited.\n",
    "      --album X    Measure the album as X = 'set' (files that play together)\n",
    "                   or 'sequence' (tracks one after another); by DEFAULT a\n",
    "                   set when the files have one rate and their lengths are\n",
    "                   within 1 second of each other.\n",
    "      --roles R,R  The role of each file of a channel set, in file order\n",
    "                   (FL, FR, FC, LFE, BL, BR, SL, SR, or L, R, C, Ls, Rs...),\n",
    "                   instead of its channel mask or its name.\n",
    " INPUT FILES\n",
    "  Quelvane input files may be 8, 16, 24 or 32 bit integer, or floating point\n",
    "  wave files with 1 to 64 channels and a sample rate of 96000Hz, 88200Hz,\n",
    "  64000Hz, 48000Hz, 44100Hz, 32000Hz, 24000Hz, 22050Hz, 16000Hz, 12000Hz,\n",
    "  11025Hz or 8000Hz; each channel of more than 2 is measured as a mono file.\n",
    "  16 bit integer 'aiff' files are also supported.\n",
    "  Wildcards (?, *) can be used in the filename, or '-' for stdin.\n",
};

}  // namespace

void print_usage() {
    std::printf("QuelvaneS v%sS Compiled %s.\n", quelvanes_version, quelvanes_build_date);
    for (const char* line : lines_before_modes) std::fputs(line, stdout);
    for (const LoudnessModeRow& row : loudness_modes) {
        std::printf("             %-5s for       ", row.name);
        if (row.method == LoudnessMethod::replaygain)
            std::printf("the %s analysis above%s.\n", row.title, &row == loudness_modes ? " (default)" : "");
        else
            std::printf("%s: %g %s, true peak %g dBTP.\n", row.title, row.target, row.unit, row.ceiling);
    }
    std::printf("                   %s measure by ITU-R BS.1770-4 at any\n",
                loudness_mode_names(LoudnessMethod::bs1770, "and").c_str());
    for (const char* line : lines_after_modes) std::fputs(line, stdout);
}
