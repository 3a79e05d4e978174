// Reply framing and the compressed reply form.
#include "rest/http/framing.hpp"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "rest/protocol/codepage.hpp"
#include "rest/protocol/text.hpp"

namespace orvane::rest::http {
namespace {

// Makes a plain text fit the envelope's RESULT array: done becomes "done" with its quotes. Text
// holding a pair of braces or brackets anywhere is taken for JSON and passes unchanged, as does
// blank text. The size check keeps a lone quote from counting as both ends.
std::string NormaliseEnvelopeResult(std::string result) {
  if (IsBlank(result)) return result;
  if (Contains(result, "{") && Contains(result, "}")) return result;
  if (Contains(result, "[") && Contains(result, "]")) return result;
  if (result.size() >= 2 && result.front() == '"' && result.back() == '"') return result;
  return "\"" + result + "\"";
}

}  // namespace

// The prefix counts just the payload: 5 bytes give a length of 5 and 13 bytes to compress.
std::string CompressReply(std::string_view bytes) {
  std::string plain(8, '\0');
  auto length = static_cast<int64_t>(bytes.size());
  std::memcpy(plain.data(), &length, 8);
  plain.append(bytes);
  // In and out value: the room available before compress2, the bytes written after it, hence the
  // resize below.
  uLongf bound = compressBound(static_cast<uLong>(plain.size()));
  std::string out(bound, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &bound,
                     reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()),
                     1);
  if (rc != Z_OK) throw std::runtime_error("Compression failed");
  out.resize(bound);
  return out;
}

FramedReply FrameReply(DispatchOutcome& outcome, RequestParams& params, const RequestFlags& flags,
                       RequestMethod kind) {
  FramedReply reply;
  reply.status = outcome.status;
  // A context's result is the whole body: no envelope, binary form or compression is applied.
  if (outcome.context_answered) {
    reply.body = std::move(outcome.result);
    return reply;
  }

  // A dataset reply can be megabytes: it is moved along, and copied only into an envelope.
  const bool envelope = outcome.data_mode == DataMode::Envelope;
  std::string normalised =
      envelope ? NormaliseEnvelopeResult(std::move(outcome.result)) : std::move(outcome.result);
  std::string reply_text;  // the text reply; a binary request's reply is its parameter list
  if (envelope) {
    // An Options request leaves the text reply empty.
    if (kind != RequestMethod::Options && !flags.binary_request) {
      std::string params_text = params.OutputJson();
      reply_text.reserve(params_text.size() + normalised.size() + 24);
      reply_text += "{\"PARAMS\":[";
      reply_text += params_text;
      reply_text += "], \"RESULT\":[";
      reply_text += normalised;
      reply_text += "]}";
    }
  } else if (!flags.binary_request) {
    reply_text = IsBlank(normalised) ? std::string("{}") : std::move(normalised);
  }

  if (flags.binary_request) {
    // The reply is the list's output parameters, with the result's message in MessageError.
    RequestParam* message = params.Find("MessageError");
    if (!message) {
      message = &params.AddNew("MessageError");
      message->SetDirection(ParamDirection::Out);
    }
    // Success clears the message. A failure text is stored just when the parameter is still empty,
    // so a message the handler set itself survives.
    if (normalised.empty() || normalised == kOkText)
      message->SetString("");
    else if (message->AsString().empty())
      message->SetString(normalised);
    std::string stream;
    params.SaveToStream(stream, ParamFilter::Out);
    reply.body = flags.data_compression ? CompressReply(stream) : std::move(stream);
  } else if (flags.data_compression) {
    // Compressed text goes out in Windows-1252, while uncompressed text stays UTF-8.
    reply.body = CompressReply(Utf8ToCp1252(reply_text));
  } else {
    reply.body = std::move(reply_text);
    return reply;
  }
  // Both source texts are still intact here: `normalised` is moved from just for an uncompressed
  // or raw text reply, and `reply_text` just on the branch that has returned.
  if (flags.data_compression && reply.status != 200) {
    reply.reply_string = EscapeReplyText(flags.binary_request ? normalised : reply_text);
    reply.has_reply_string = true;
  }
  return reply;
}

}  // namespace orvane::rest::http
