/*
 * Writes a test model file filled with generated values: a header of sizes, a mel filter table and
 * a vocabulary, then the encoder and decoder tensors in a fixed order. Writer streams it to any
 * device and draws weights from a generator seeded by the options, so the same options give the
 * same bytes. Changing the order of tensor calls changes every later value, and so the digest that
 * sha1 returns. base and turbo preset sizes; bytes builds the file in memory and write saves it
 * atomically.
 */
#include "TestWhisperModel.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t textTokenCount = 50257; // the loader adds the special tokens
constexpr std::int32_t audioContext = 1500;
constexpr std::int32_t fftBins = 201;

enum class Kind { Weight, Bias, NormWeight };
// How a tensor is stored: f32, f16, or the options' weight type (2-D weights).
enum class Storage { F32, F16, Weights };

// Rebiases the exponent into half's range and keeps the top 10 mantissa bits; e.g. 1.0f has
// exponent 127, which becomes 15, and mantissa 0, giving 0x3c00.
std::uint16_t toHalf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint16_t sign = (bits >> 16) & 0x8000;
    const int exponent = int((bits >> 23) & 0xff) - 127 + 15;
    if (exponent <= 0)
        return sign; // too small for a normal half: zero
    if (exponent >= 31)
        return sign | 0x7bff; // largest finite half
    const std::uint32_t mantissa = bits & 0x7fffff;
    std::uint16_t half = sign | std::uint16_t(exponent << 10) | std::uint16_t(mantissa >> 13);
    // Bit 12 is the highest of the 13 dropped bits, so a remainder of half a unit or more rounds
    // up.
    if (mantissa & 0x1000)
        ++half; // round half up; carries into the exponent correctly
    return half;
}

// Streams the file: a real-shaped model is larger than is wise to hold twice in memory.
class Writer {
public:
    Writer(QIODevice& out, const TestWhisperModel::Options& options) : out_(out), options_(options), random_(options.seed) {}

    // Once a write comes up short, append skips every later write, so a caller checks ok once at
    // the end.
    bool ok = true;

    void append(const char* data, qint64 size) { ok = ok && out_.write(data, size) == size; }
    void append(const QByteArray& data) { append(data.constData(), data.size()); }

    void int32(std::int32_t value)
    {
        const std::int32_t little = qToLittleEndian(value);
        append(reinterpret_cast<const char*>(&little), sizeof little);
    }
    void float32(float value)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        int32(std::int32_t(bits));
    }
    void bytes(const std::string& text)
    {
        int32(std::int32_t(text.size()));
        append(text.data(), qint64(text.size()));
    }

    // ne is in ggml order (fastest-varying dimension first), the reverse of PyTorch's shape.
    void tensor(const std::string& name, std::vector<std::int32_t> ne, Storage storage, Kind kind)
    {
        // Weights go through encodeRows only when a type other than 1 is chosen and an encoder is
        // given; otherwise they fall back to f16. The type code written is then the encoded type,
        // 1 for f16 or 0 for f32.
        const bool encoded = storage == Storage::Weights && options_.weightType != 1 && options_.encodeRows;
        if (storage == Storage::Weights && !encoded)
            storage = Storage::F16;
        // Each tensor starts with its dimension count, name length and type code, then the sizes
        // and the name, followed by its data.
        int32(std::int32_t(ne.size()));
        int32(std::int32_t(name.size()));
        int32(encoded ? options_.weightType : storage == Storage::F16 ? 1 : 0);
        for (std::int32_t n : ne)
            int32(n);
        append(name.data(), qint64(name.size()));
        // A row at a time keeps memory small for the largest tensors.
        const std::int64_t rows = std::accumulate(ne.begin() + 1, ne.end(), std::int64_t(1), std::multiplies<>());
        std::vector<float> row(ne.front());
        for (std::int64_t r = 0; r < rows; ++r) {
            for (float& value : row)
                value = kind == Kind::NormWeight ? 1.0f : kind == Kind::Bias ? 0.0f : normal_(random_);
            if (encoded)
                append(options_.encodeRows(row, ne.front()));
            else
                writeRow(row, storage == Storage::F16);
        }
    }

private:
    // Writes each value little-endian, as 2-byte halves or as the 4-byte float bits, collected
    // first so the row goes out in one append.
    void writeRow(const std::vector<float>& row, bool half)
    {
        QByteArray bytes;
        bytes.reserve(qsizetype(row.size() * (half ? 2 : 4)));
        for (float value : row) {
            if (half) {
                const std::uint16_t little = qToLittleEndian(toHalf(value));
                bytes.append(reinterpret_cast<const char*>(&little), sizeof little);
            } else {
                std::uint32_t bits;
                std::memcpy(&bits, &value, sizeof bits);
                const std::uint32_t little = qToLittleEndian(bits);
                bytes.append(reinterpret_cast<const char*>(&little), sizeof little);
            }
        }
        append(bytes);
    }

    QIODevice& out_;
    const TestWhisperModel::Options& options_;
    std::mt19937 random_;
    // Weights are drawn with mean 0 and standard deviation 0.05.
    std::normal_distribution<float> normal_{0.0f, 0.05f};
};

// Byte-level tokens in GPT-2 order: printable bytes first, then the rest, so " " is id 220.
std::vector<std::string> textTokens()
{
    std::vector<std::string> tokens;
    std::vector<bool> used(256, false);
    auto add = [&](int from, int to) {
        for (int b = from; b <= to; ++b) {
            tokens.emplace_back(1, char(b));
            used[b] = true;
        }
    };
    // These three ranges give 94 + 12 + 82 = 188 tokens; the other 68 bytes follow in ascending
    // order, so byte 32 lands at 188 + 32 = 220.
    add('!', '~');
    add(0xa1, 0xac);
    add(0xae, 0xff);
    for (int b = 0; b < 256; ++b)
        if (!used[b])
            tokens.emplace_back(1, char(b));
    // Filler tokens are named by their index: " w256" up to " w50255", after which the empty token
    // makes 50257.
    while (int(tokens.size()) < textTokenCount - 1)
        tokens.push_back(" w" + std::to_string(tokens.size()));
    tokens.emplace_back(); // the multilingual vocabulary's empty token
    return tokens;
}

void writeHeader(Writer& out, const TestWhisperModel::Options& o)
{
    out.int32(0x67676d6c);
    // Eleven sizes follow the fixed tag; audio and text share width and heads, and the audio
    // context is always 1500.
    for (int value : {o.vocabulary, int(audioContext), o.width, o.heads, o.audioLayers, o.textContext, o.width, o.heads,
                      o.textLayers, o.mels, o.fileType})
        out.int32(std::int32_t(value));
    out.int32(o.mels);
    out.int32(fftBins);
    // The filter table holds mels × 201 floats that depend on the index alone and cycle through 0
    // to 0.0099; e.g. i = 1 gives 7919 % 100 = 19, so 0.0019.
    for (int i = 0; i < o.mels * fftBins; ++i)
        out.float32(((i * 7919) % 100) / 10000.0f);
    const std::vector<std::string> tokens = textTokens();
    out.int32(std::int32_t(tokens.size()));
    for (const std::string& token : tokens)
        out.bytes(token);
}

// Writes the norm and the four projections; key has a weight but no bias.
void writeAttention(Writer& out, int width, const std::string& attention, const std::string& norm)
{
    out.tensor(norm + ".weight", {width}, Storage::F32, Kind::NormWeight);
    out.tensor(norm + ".bias", {width}, Storage::F32, Kind::Bias);
    out.tensor(attention + ".query.weight", {width, width}, Storage::Weights, Kind::Weight);
    out.tensor(attention + ".query.bias", {width}, Storage::F32, Kind::Bias);
    out.tensor(attention + ".key.weight", {width, width}, Storage::Weights, Kind::Weight);
    out.tensor(attention + ".value.weight", {width, width}, Storage::Weights, Kind::Weight);
    out.tensor(attention + ".value.bias", {width}, Storage::F32, Kind::Bias);
    out.tensor(attention + ".out.weight", {width, width}, Storage::Weights, Kind::Weight);
    out.tensor(attention + ".out.bias", {width}, Storage::F32, Kind::Bias);
}

void writeMlp(Writer& out, int width, const std::string& block)
{
    out.tensor(block + "mlp_ln.weight", {width}, Storage::F32, Kind::NormWeight);
    out.tensor(block + "mlp_ln.bias", {width}, Storage::F32, Kind::Bias);
    // The hidden layer is four times the width: width 512 gives ne {512, 2048} for this weight and
    // {2048, 512} for the second.
    out.tensor(block + "mlp.0.weight", {width, 4 * width}, Storage::Weights, Kind::Weight);
    out.tensor(block + "mlp.0.bias", {4 * width}, Storage::F32, Kind::Bias);
    out.tensor(block + "mlp.2.weight", {4 * width, width}, Storage::Weights, Kind::Weight);
    out.tensor(block + "mlp.2.bias", {width}, Storage::F32, Kind::Bias);
}

void writeEncoder(Writer& out, const TestWhisperModel::Options& o)
{
    const int width = o.width;
    out.tensor("encoder.positional_embedding", {width, audioContext}, Storage::F32, Kind::Weight);
    out.tensor("encoder.conv1.weight", {3, o.mels, width}, Storage::F16, Kind::Weight);
    out.tensor("encoder.conv1.bias", {1, width}, Storage::F32, Kind::Bias);
    out.tensor("encoder.conv2.weight", {3, width, width}, Storage::F16, Kind::Weight);
    out.tensor("encoder.conv2.bias", {1, width}, Storage::F32, Kind::Bias);
    out.tensor("encoder.ln_post.weight", {width}, Storage::F32, Kind::NormWeight);
    out.tensor("encoder.ln_post.bias", {width}, Storage::F32, Kind::Bias);
    for (int i = 0; i < o.audioLayers; ++i) {
        // Each block writes its MLP before its attention, with the block index in every name, e.g.
        // "encoder.blocks.0.mlp.0.weight".
        const std::string block = "encoder.blocks." + std::to_string(i) + ".";
        writeMlp(out, width, block);
        writeAttention(out, width, block + "attn", block + "attn_ln");
    }
}

void writeDecoder(Writer& out, const TestWhisperModel::Options& o)
{
    const int width = o.width;
    out.tensor("decoder.positional_embedding", {width, o.textContext}, Storage::F32, Kind::Weight);
    // One row per vocabulary entry, so with turbo's sizes this is 51866 rows of 1280, the largest
    // tensor written.
    out.tensor("decoder.token_embedding.weight", {width, o.vocabulary}, Storage::Weights, Kind::Weight);
    out.tensor("decoder.ln.weight", {width}, Storage::F32, Kind::NormWeight);
    out.tensor("decoder.ln.bias", {width}, Storage::F32, Kind::Bias);
    for (int i = 0; i < o.textLayers; ++i) {
        const std::string block = "decoder.blocks." + std::to_string(i) + ".";
        writeMlp(out, width, block);
        writeAttention(out, width, block + "attn", block + "attn_ln");
        writeAttention(out, width, block + "cross_attn", block + "cross_attn_ln");
    }
}

bool writeModel(QIODevice& device, const TestWhisperModel::Options& options)
{
    Writer out(device, options);
    writeHeader(out, options);
    writeEncoder(out, options);
    writeDecoder(out, options);
    return out.ok;
}

} // namespace

TestWhisperModel::Options TestWhisperModel::base()
{
    Options options;
    options.textContext = 448;
    options.width = 512;
    options.heads = 8;
    options.audioLayers = 6;
    options.textLayers = 6;
    return options;
}

TestWhisperModel::Options TestWhisperModel::turbo()
{
    Options options;
    options.textContext = 448;
    options.width = 1280;
    options.heads = 20;
    options.audioLayers = 32;
    options.textLayers = 4;
    options.mels = 128;
    options.vocabulary = 51866;
    return options;
}

QByteArray TestWhisperModel::bytes(const Options& options)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    writeModel(buffer, options);
    return buffer.data();
}

// Creates missing parent folders, then writes through QSaveFile. commit runs only if every write
// succeeded, and without it the target path is left as it was.
bool TestWhisperModel::write(const QString& path, const Options& options)
{
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return writeModel(file, options) && file.commit();
}

QByteArray TestWhisperModel::sha1()
{
    // Computed once per process from bytes() with its default options and kept as lowercase hex;
    // any change to the writer's output changes it.
    static const QByteArray digest = QCryptographicHash::hash(bytes(), QCryptographicHash::Sha1).toHex();
    return digest;
}
