/*
 * Turns an EncodableValue tree into a compact little-endian byte message and back. Each value is a
 * type byte followed by its payload; strings, byte arrays, lists and maps put a variable-length
 * size before their contents, and containers recurse. Writing appends to one growing buffer, while
 * Reader walks a view of the message with an offset that moves forward. Both sides count alignment
 * from the start of the message, so a value has to be read at the same offset, modulo 8, at which
 * it was written. Malformed input ends in a MessageCodecException.
 */
#include "foundation/standard_message_codec.h"

#include "foundation/message_codec_exception.h"

#include <QStringDecoder>
#include <QtEndian>

#include <cstring>
#include <limits>

namespace np {
namespace {

// These numbers are the wire format, so changing one breaks messages exchanged with any peer that
// uses the old value. Numbers not listed are rejected when read.
enum TypeByte : quint8 {
    Null = 0,
    True = 1,
    False = 2,
    Int32 = 3,
    Int64 = 4,
    Float64 = 6,
    String = 7,
    Uint8List = 8,
    List = 12,
    Map = 13,
};

// Sizes below 254 take one byte; 254 and 255 are markers for a 16-bit or 32-bit size that follows.
// So 253 is the single byte 253, 300 becomes 254, 0x2C, 0x01, and 70000 becomes 255 and four
// bytes.
void writeSize(QByteArray &buffer, qsizetype size)
{
    if (size < 0 || quint64(size) > std::numeric_limits<quint32>::max())
        throw MessageCodecException("value too large for the message codec");
    if (size < 254) {
        buffer.append(char(size));
    } else if (size <= 0xffff) {
        buffer.append(char(254));
        char bytes[2];
        qToLittleEndian(quint16(size), bytes);
        buffer.append(bytes, 2);
    } else {
        buffer.append(char(255));
        char bytes[4];
        qToLittleEndian(quint32(size), bytes);
        buffer.append(bytes, 4);
    }
}

template<typename T>
void writeNumber(QByteArray &buffer, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    buffer.append(bytes, sizeof(T));
}

// Pads with zeros up to the next multiple, counted from the start of the buffer and not of the
// value. A double written first has its type byte at 0, seven zeros, and its bits at offset 8.
void writeAlignment(QByteArray &buffer, qsizetype alignment)
{
    const qsizetype remainder = buffer.size() % alignment;
    if (remainder != 0)
        buffer.append(alignment - remainder, '\0');
}

// Each getIf() is dereferenced unchecked, which relies on type() naming the alternative actually
// held.
void write(QByteArray &buffer, const EncodableValue &value)
{
    switch (value.type()) {
    case EncodableValue::Type::Null:
        buffer.append(char(Null));
        return;
    case EncodableValue::Type::Bool:
        buffer.append(char(*value.getIf<bool>() ? True : False));
        return;
    case EncodableValue::Type::Int32:
        buffer.append(char(Int32));
        writeNumber(buffer, *value.getIf<qint32>());
        return;
    case EncodableValue::Type::Int64:
        buffer.append(char(Int64));
        writeNumber(buffer, *value.getIf<qint64>());
        return;
    case EncodableValue::Type::Double: {
        buffer.append(char(Float64));
        writeAlignment(buffer, 8);
        // The bits are copied unchanged into an integer, so the byte order is handled as for other
        // numbers and NaN or negative zero survives.
        quint64 bits = 0;
        const double number = *value.getIf<double>();
        std::memcpy(&bits, &number, sizeof(bits));
        writeNumber(buffer, bits);
        return;
    }
    case EncodableValue::Type::String: {
        buffer.append(char(String));
        // The size written is that of the UTF-8 bytes, not the number of UTF-16 units in the
        // QString.
        const QByteArray utf8 = value.getIf<QString>()->toUtf8();
        writeSize(buffer, utf8.size());
        buffer.append(utf8);
        return;
    }
    case EncodableValue::Type::Bytes: {
        buffer.append(char(Uint8List));
        const QByteArray &bytes = *value.getIf<QByteArray>();
        writeSize(buffer, bytes.size());
        buffer.append(bytes);
        return;
    }
    case EncodableValue::Type::List: {
        buffer.append(char(List));
        const auto &list = *value.getIf<EncodableList>();
        writeSize(buffer, qsizetype(list.size()));
        for (const auto &item : list)
            write(buffer, item);
        return;
    }
    case EncodableValue::Type::Map: {
        buffer.append(char(Map));
        const auto &map = *value.getIf<EncodableMap>();
        writeSize(buffer, qsizetype(map.size()));
        for (const auto &[key, item] : map) {
            // Wrapping the key writes its type byte too, which the reader checks before each key.
            write(buffer, EncodableValue(key));
            write(buffer, item);
        }
        return;
    }
    }
}

// Every read checks the remaining length first: a length field is outside input.
class Reader {
public:
    Reader(QByteArrayView message, qsizetype offset)
        : m_message(message)
        , m_offset(offset)
    {
    }

    qsizetype offset() const { return m_offset; }
    qsizetype remaining() const { return m_message.size() - m_offset; }

    // Every read goes through here, so this one check keeps the offset inside the message. The
    // pointer returned refers to the message itself and is valid only as long as its bytes are.
    const char *take(qsizetype count)
    {
        if (count < 0 || count > remaining())
            throw MessageCodecException("message is truncated");
        const char *data = m_message.data() + m_offset;
        m_offset += count;
        return data;
    }

    quint8 byte() { return quint8(*take(1)); }

    template<typename T>
    T number()
    {
        return qFromLittleEndian<T>(take(sizeof(T)));
    }

    qsizetype size()
    {
        const quint8 first = byte();
        if (first < 254)
            return first;
        if (first == 254)
            return number<quint16>();
        return qsizetype(number<quint32>());
    }

    // Must mirror writeAlignment(): after a type byte at offset 0 it skips 7 bytes, and at offset
    // 8 none.
    void align(qsizetype alignment)
    {
        const qsizetype remainder = m_offset % alignment;
        if (remainder != 0)
            take(alignment - remainder);
    }

    QString text()
    {
        const qsizetype length = size();
        const char *data = take(length);
        // Stateless makes a sequence cut off at the end an error instead of being held for a next
        // call; ConvertInitialBom keeps a leading byte order mark as part of the text.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        // The decoder returns a lazy object, and converting it to QString does the decoding. With
        // auto here, hasError() would be asked before any byte was looked at.
        QString decoded = decoder(QByteArrayView(data, length));
        if (decoder.hasError())
            throw MessageCodecException("text is not valid UTF-8");
        return decoded;
    }

    EncodableValue value(int depth)
    {
        const quint8 type = byte();
        switch (type) {
        case Null:
            return {};
        case True:
            return true;
        case False:
            return false;
        case Int32:
            return number<qint32>();
        case Int64:
            return number<qint64>();
        case Float64: {
            align(8);
            const quint64 bits = number<quint64>();
            double result = 0;
            std::memcpy(&result, &bits, sizeof(result));
            return result;
        }
        case String:
            return text();
        case Uint8List: {
            const qsizetype length = size();
            const char *data = take(length);
            // Copies the bytes, so the result does not depend on the message staying alive.
            return QByteArray(data, length);
        }
        case List: {
            // The outermost value has depth 0, so at most MaxDepth containers can nest, which
            // bounds the recursion on the stack.
            if (depth >= StandardMessageCodec::MaxDepth)
                throw MessageCodecException("message nests too deeply");
            const qsizetype count = size();
            // Each item takes at least one byte, so a count beyond the rest is a lie;
            // checking first keeps a forged count from reserving memory.
            if (count > remaining())
                throw MessageCodecException("message is truncated");
            EncodableList list;
            list.reserve(size_t(count));
            for (qsizetype i = 0; i < count; ++i)
                list.push_back(value(depth + 1));
            return list;
        }
        case Map: {
            if (depth >= StandardMessageCodec::MaxDepth)
                throw MessageCodecException("message nests too deeply");
            const qsizetype count = size();
            // An entry needs at least three bytes, two for an empty key and one for a null value,
            // so this looser bound never refuses a valid map. With 7 bytes left, a count of 4
            // fails at once.
            if (count > remaining() / 2)
                throw MessageCodecException("message is truncated");
            EncodableMap map;
            for (qsizetype i = 0; i < count; ++i) {
                if (byte() != String)
                    throw MessageCodecException("map key is not text");
                QString key = text();
                EncodableValue item = value(depth + 1);
                // emplace() does not overwrite, so a repeated key is reported rather than one of
                // its values being lost.
                if (!map.emplace(std::move(key), std::move(item)).second)
                    throw MessageCodecException("map repeats a key");
            }
            return map;
        }
        default:
            throw MessageCodecException("unsupported value type");
        }
    }

private:
    QByteArrayView m_message;
    qsizetype m_offset;
};

} // namespace

QByteArray StandardMessageCodec::encode(const EncodableValue &value)
{
    QByteArray buffer;
    write(buffer, value);
    return buffer;
}

EncodableValue StandardMessageCodec::decode(QByteArrayView message)
{
    qsizetype offset = 0;
    EncodableValue value = readValue(message, offset);
    // The message must hold exactly one value; readValue() is the call for values that follow one
    // another.
    if (offset != message.size())
        throw MessageCodecException("message has trailing bytes");
    return value;
}

// Appends after what the buffer already holds, and that content counts towards the alignment of
// doubles.
void StandardMessageCodec::writeValue(QByteArray &buffer, const EncodableValue &value)
{
    write(buffer, value);
}

EncodableValue StandardMessageCodec::readValue(QByteArrayView message, qsizetype &offset)
{
    Reader reader(message, offset);
    EncodableValue value = reader.value(0);
    // Reached only on success, so a failed read leaves the caller's offset where it was; otherwise
    // it points just past the value, ready for the next call.
    offset = reader.offset();
    return value;
}

} // namespace np
