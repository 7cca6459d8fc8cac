#include "TestWhisperModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t textTokenCount = 50257; // the loader adds the special tokens
constexpr std::int32_t vocabularySize = 51865; // multilingual
constexpr std::int32_t audioContext = 1500;
constexpr std::int32_t width = 64;
constexpr std::int32_t heads = 1;
constexpr std::int32_t layers = 1;
constexpr std::int32_t melCount = 80;
constexpr std::int32_t fftBins = 201;

enum class Kind { Weight, Bias, NormWeight };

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
    if (mantissa & 0x1000)
        ++half; // round half up; carries into the exponent correctly
    return half;
}

class Writer {
public:
    explicit Writer(std::uint32_t seed) : random_(seed) {}

    QByteArray data;

    void int32(std::int32_t value)
    {
        const std::int32_t little = qToLittleEndian(value);
        data.append(reinterpret_cast<const char*>(&little), sizeof little);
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
        data.append(text.data(), qsizetype(text.size()));
    }

    // ne is in ggml order (fastest-varying dimension first), the reverse of PyTorch's shape.
    void tensor(const std::string& name, std::vector<std::int32_t> ne, bool half, Kind kind)
    {
        int32(std::int32_t(ne.size()));
        int32(std::int32_t(name.size()));
        int32(half ? 1 : 0);
        std::int64_t count = 1;
        for (std::int32_t n : ne) {
            int32(n);
            count *= n;
        }
        data.append(name.data(), qsizetype(name.size()));
        for (std::int64_t i = 0; i < count; ++i) {
            const float value = kind == Kind::NormWeight ? 1.0f : kind == Kind::Bias ? 0.0f : normal_(random_);
            if (half) {
                const std::uint16_t little = qToLittleEndian(toHalf(value));
                data.append(reinterpret_cast<const char*>(&little), sizeof little);
            } else {
                float32(value);
            }
        }
    }

private:
    std::mt19937 random_;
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
    add('!', '~');
    add(0xa1, 0xac);
    add(0xae, 0xff);
    for (int b = 0; b < 256; ++b)
        if (!used[b])
            tokens.emplace_back(1, char(b));
    while (int(tokens.size()) < textTokenCount - 1)
        tokens.push_back(" w" + std::to_string(tokens.size()));
    tokens.emplace_back(); // the multilingual vocabulary's empty token
    return tokens;
}

void writeHeader(Writer& out, const TestWhisperModel::Options& options)
{
    out.int32(0x67676d6c);
    for (std::int32_t value : {vocabularySize, audioContext, width, heads, layers, std::int32_t(options.textContext),
                               width, heads, layers, melCount, std::int32_t(1) /* f16 */})
        out.int32(value);
    out.int32(melCount);
    out.int32(fftBins);
    for (int i = 0; i < melCount * fftBins; ++i)
        out.float32(((i * 7919) % 100) / 10000.0f);
    const std::vector<std::string> tokens = textTokens();
    out.int32(std::int32_t(tokens.size()));
    for (const std::string& token : tokens)
        out.bytes(token);
}

void writeAttention(Writer& out, const std::string& attention, const std::string& norm)
{
    out.tensor(norm + ".weight", {width}, false, Kind::NormWeight);
    out.tensor(norm + ".bias", {width}, false, Kind::Bias);
    out.tensor(attention + ".query.weight", {width, width}, true, Kind::Weight);
    out.tensor(attention + ".query.bias", {width}, false, Kind::Bias);
    out.tensor(attention + ".key.weight", {width, width}, true, Kind::Weight);
    out.tensor(attention + ".value.weight", {width, width}, true, Kind::Weight);
    out.tensor(attention + ".value.bias", {width}, false, Kind::Bias);
    out.tensor(attention + ".out.weight", {width, width}, true, Kind::Weight);
    out.tensor(attention + ".out.bias", {width}, false, Kind::Bias);
}

void writeMlp(Writer& out, const std::string& block)
{
    out.tensor(block + "mlp_ln.weight", {width}, false, Kind::NormWeight);
    out.tensor(block + "mlp_ln.bias", {width}, false, Kind::Bias);
    out.tensor(block + "mlp.0.weight", {width, 4 * width}, true, Kind::Weight);
    out.tensor(block + "mlp.0.bias", {4 * width}, false, Kind::Bias);
    out.tensor(block + "mlp.2.weight", {4 * width, width}, true, Kind::Weight);
    out.tensor(block + "mlp.2.bias", {width}, false, Kind::Bias);
}

void writeEncoder(Writer& out)
{
    out.tensor("encoder.positional_embedding", {width, audioContext}, false, Kind::Weight);
    out.tensor("encoder.conv1.weight", {3, melCount, width}, true, Kind::Weight);
    out.tensor("encoder.conv1.bias", {1, width}, false, Kind::Bias);
    out.tensor("encoder.conv2.weight", {3, width, width}, true, Kind::Weight);
    out.tensor("encoder.conv2.bias", {1, width}, false, Kind::Bias);
    out.tensor("encoder.ln_post.weight", {width}, false, Kind::NormWeight);
    out.tensor("encoder.ln_post.bias", {width}, false, Kind::Bias);
    for (int i = 0; i < layers; ++i) {
        const std::string block = "encoder.blocks." + std::to_string(i) + ".";
        writeMlp(out, block);
        writeAttention(out, block + "attn", block + "attn_ln");
    }
}

void writeDecoder(Writer& out, const TestWhisperModel::Options& options)
{
    out.tensor("decoder.positional_embedding", {width, options.textContext}, false, Kind::Weight);
    out.tensor("decoder.token_embedding.weight", {width, vocabularySize}, true, Kind::Weight);
    out.tensor("decoder.ln.weight", {width}, false, Kind::NormWeight);
    out.tensor("decoder.ln.bias", {width}, false, Kind::Bias);
    for (int i = 0; i < layers; ++i) {
        const std::string block = "decoder.blocks." + std::to_string(i) + ".";
        writeMlp(out, block);
        writeAttention(out, block + "attn", block + "attn_ln");
        writeAttention(out, block + "cross_attn", block + "cross_attn_ln");
    }
}

} // namespace

QByteArray TestWhisperModel::bytes(const Options& options)
{
    Writer out(options.seed);
    writeHeader(out, options);
    writeEncoder(out);
    writeDecoder(out, options);
    return out.data;
}

bool TestWhisperModel::write(const QString& path, const Options& options)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray data = bytes(options);
    return file.write(data) == data.size();
}
