// lab_seal: turns a catalog document into a signed envelope ("sealed/1") the
// way the operator's signing service does: a lab working key signs the
// payload, and a lab trust root attests the working key. Every switch that
// breaks something exists so that tests can show the service refuses it.
//
// It is deliberately written against OpenSSL and the JSON library alone: it
// checks the service's reading of the envelope, so it must not share that
// code.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<unsigned char>;

// Printed for --help and appended to the unknown-option error. The defaults it lists match those
// that Options, payloadOf and attestation() apply.
constexpr const char* kUsage = R"(usage: lab_seal [options] [--payload FILE] [--out FILE]

Reads a catalog document (JSON; standard input by default) and writes a
signed envelope (standard output by default).

Payload:
  --payload FILE        the catalog document
  --raw                 seal the payload bytes as they are, without reading them as JSON
  --network ID          set the document's network_id
  --version N           set the document's version
  --expires-at T        set the document's expires_at (Unix seconds)
  --expires-in S        set the document's expires_at to S seconds after now

Working key and its attestation:
  --root FILE           trust root that attests (PEM; default lab/keys/root1.pem)
  --key FILE            working key (PEM; default lab/seal/catalog-key.pem)
  --key-id ID           the working key's id (default lab-catalog-1)
  --now T               the time the defaults below count from (default: now)
  --valid-from T        attestation start (default: now - 1 hour)
  --valid-to T          attestation end (default: now + 30 days)
  --scope-artifact A    (default catalog)
  --scope-network N     (default: the document's network_id, or orvane)

Other:
  --print-root          print the trust root's public key (standard base64) and stop

Faults:
  --no-keys             leave every attestation out
  --bad-root-sig        spoil the attestation's root signature
  --sign-as ID          put this key id on the payload signature
  --bad-signature       spoil the payload signature
  --decoy               put a signature by an unattested key before the real one
  --envelope-fmt F      write this fmt instead of sealed/1
  --payload-not-base64  write a payload that is not base64
)";

// Every usage, input, key and signing failure exits with status 2. Status 0 means success and 1 a
// failed write to standard output.
[[noreturn]] void die(const std::string& message) {
  std::cerr << "lab_seal: " << message << "\n";
  std::exit(2);
}

// Filled by parseOptions. An unset optional means the document keeps its own field, or
// attestation() derives the value from now and the network.
struct Options {
  std::string payloadPath;
  std::string outPath;
  bool raw = false;
  std::optional<std::string> network;
  std::optional<std::int64_t> version;
  std::optional<std::int64_t> expiresAt;
  std::optional<std::int64_t> expiresIn;

  std::string rootPath = LAB_DIR "/keys/root1.pem";
  std::string keyPath = LAB_DIR "/seal/catalog-key.pem";
  std::string keyID = "lab-catalog-1";
  // Read once at start, so --expires-in and the attestation window count from the same instant.
  // --now replaces it when an envelope must come out the same each time.
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  std::optional<std::int64_t> validFrom;
  std::optional<std::int64_t> validTo;
  std::string scopeArtifact = "catalog";
  std::optional<std::string> scopeNetwork;

  bool printRoot = false;

  bool noKeys = false;
  bool badRootSig = false;
  std::optional<std::string> signAs;
  bool badSignature = false;
  bool decoy = false;
  std::string envelopeFmt = "sealed/1";
  bool payloadNotBase64 = false;
};

// Accepts only text that stoll consumes whole: "12" gives 12, but "12s" is rejected because stoll
// stops after two of three characters. Non-numeric or out-of-range text throws and ends in the
// same die().
std::int64_t toInt(const std::string& flag, const std::string& text) {
  try {
    size_t used = 0;
    long long value = std::stoll(text, &used);
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  die(flag + " wants an integer, not " + text);
}

Options parseOptions(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Takes the next argument as this flag's value by advancing the loop index, so the loop does
    // not read it again as a flag. A flag that is the last argument dies.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) die(flag + " wants a value");
      return args[++i];
    };
    if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (flag == "--payload") {
      o.payloadPath = value();
    } else if (flag == "--out") {
      o.outPath = value();
    } else if (flag == "--raw") {
      o.raw = true;
    } else if (flag == "--network") {
      o.network = value();
    } else if (flag == "--version") {
      o.version = toInt(flag, value());
    } else if (flag == "--expires-at") {
      o.expiresAt = toInt(flag, value());
    } else if (flag == "--expires-in") {
      o.expiresIn = toInt(flag, value());
    } else if (flag == "--root") {
      o.rootPath = value();
    } else if (flag == "--key") {
      o.keyPath = value();
    } else if (flag == "--key-id") {
      o.keyID = value();
    } else if (flag == "--now") {
      o.now = toInt(flag, value());
    } else if (flag == "--valid-from") {
      o.validFrom = toInt(flag, value());
    } else if (flag == "--valid-to") {
      o.validTo = toInt(flag, value());
    } else if (flag == "--scope-artifact") {
      o.scopeArtifact = value();
    } else if (flag == "--scope-network") {
      o.scopeNetwork = value();
    } else if (flag == "--print-root") {
      o.printRoot = true;
    } else if (flag == "--no-keys") {
      o.noKeys = true;
    } else if (flag == "--bad-root-sig") {
      o.badRootSig = true;
    } else if (flag == "--sign-as") {
      o.signAs = value();
    } else if (flag == "--bad-signature") {
      o.badSignature = true;
    } else if (flag == "--decoy") {
      o.decoy = true;
    } else if (flag == "--envelope-fmt") {
      o.envelopeFmt = value();
    } else if (flag == "--payload-not-base64") {
      o.payloadNotBase64 = true;
    } else {
      die("unknown option " + flag + "\n" + kUsage);
    }
  }
  // Checked after the loop, so flag order does not matter. Raw bytes are never parsed, so
  // overrides could not be applied to them.
  if (o.raw && (o.network || o.version || o.expiresAt || o.expiresIn)) {
    die("--raw seals the bytes as they are; it takes no field overrides");
  }
  return o;
}

// An empty path (the default) or "-" reads standard input. Binary mode keeps the bytes unchanged
// for --raw.
std::string readAll(const std::string& path) {
  if (path.empty() || path == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), {});
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Deleter that lets std::unique_ptr own an EVP_PKEY and free it with EVP_PKEY_free.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey loadKey(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) die("cannot open key " + path);
  Pkey key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  // Both the root and the working key must be Ed25519, because sign() and publicKey() expect
  // 64-byte signatures and 32-byte public keys.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) die(path + " is not an Ed25519 key");
  return key;
}

// A throwaway Ed25519 key for --decoy. It is never attested, so its signature matches no key
// listed in the envelope.
Pkey freshKey() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
    die("cannot make a key");
  }
  EVP_PKEY_CTX_free(ctx);
  return Pkey(key);
}

Bytes publicKey(EVP_PKEY* key) {
  Bytes out(32);
  size_t size = out.size();
  // Requires exactly 32 raw bytes, the size of an Ed25519 public key.
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &size) != 1 || size != 32) {
    die("cannot read a public key");
  }
  return out;
}

// Ed25519 signs the message itself rather than a digest, so DigestSignInit gets no digest and the
// one-shot EVP_DigestSign is used.
Bytes sign(EVP_PKEY* key, std::string_view message) {
  Bytes signature(64);
  size_t size = signature.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok =
      ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
      EVP_DigestSign(ctx, signature.data(), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || size != 64) die("signing failed");
  return signature;
}

// The buffer holds 4 characters per started group of 3 bytes: 32 bytes give 4*11 = 44 characters
// and 64 give 88. The result is padded standard base64, trimmed to the length EVP_EncodeBlock
// returns.
std::string base64(const Bytes& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string base64(std::string_view text) { return base64(Bytes(text.begin(), text.end())); }

// Flips a single bit of one byte, so the signature keeps its length and base64 form but no longer
// verifies.
Bytes spoiled(Bytes signature) {
  signature[7] ^= 0x40;
  return signature;
}

// The payload bytes: the document as given, or re-encoded with the overrides.
std::string payloadOf(const Options& o, const std::string& input, std::string& network) {
  // network is an out-parameter. It stays "orvane" unless the parsed document has a string
  // network_id, and it then becomes the default attestation scope. With --raw nothing is parsed,
  // so it stays "orvane".
  network = "orvane";
  if (o.raw) return input;
  Json doc;
  try {
    doc = Json::parse(input);
  } catch (const Json::exception& e) {
    die(std::string("the catalog document is not JSON: ") + e.what());
  }
  if (!doc.is_object()) die("the catalog document is not a JSON object");
  if (o.network) doc["network_id"] = *o.network;
  if (o.version) doc["version"] = *o.version;
  if (o.expiresAt) doc["expires_at"] = *o.expiresAt;
  // Applied after --expires-at, so --expires-in wins when both are given: --now 1000 --expires-in
  // 60 writes expires_at 1060.
  if (o.expiresIn) doc["expires_at"] = o.now + *o.expiresIn;
  if (auto it = doc.find("network_id"); it != doc.end() && it->is_string()) network = *it;
  // dump() writes the document compactly. ordered_json keeps its key order but drops its
  // whitespace, and these bytes are what gets signed.
  return doc.dump();
}

// The root signs a newline-joined text of the key id, base64 public key, scope artifact, scope
// network and validity window. The returned object repeats the same values, so a reader can
// rebuild that text. With --now 1000 and no window flags, the window runs from -2600 to 2593000.
Json attestation(const Options& o, EVP_PKEY* root, EVP_PKEY* working, const std::string& network) {
  std::string publicText = base64(publicKey(working));
  std::string scopeNetwork = o.scopeNetwork.value_or(network);
  std::int64_t from = o.validFrom.value_or(o.now - 3600);
  std::int64_t to = o.validTo.value_or(o.now + 30 * 86400);
  std::string text = "wkey/1\n" + o.keyID + "\n" + publicText + "\n" + o.scopeArtifact + "\n" +
                     scopeNetwork + "\n" + std::to_string(from) + "\n" + std::to_string(to);
  // The signature is spoiled after signing, so the text and fields still agree and only the root
  // signature fails.
  Bytes rootSig = sign(root, text);
  if (o.badRootSig) rootSig = spoiled(rootSig);

  Json key;
  key["key_id"] = o.keyID;
  key["public_key"] = publicText;
  key["scope"] = {{"artifact", o.scopeArtifact}, {"network_id", scopeNetwork}};
  key["valid_from"] = from;
  key["valid_to"] = to;
  key["root_sig"] = base64(rootSig);
  return key;
}

// Both keys are loaded even when --no-keys leaves the root unused. sigs lists the decoy first when
// asked, then the working key's signature over the exact payload bytes, which are also
// base64-encoded into the envelope.
Json envelope(const Options& o, const std::string& payload, const std::string& network) {
  Pkey root = loadKey(o.rootPath);
  Pkey working = loadKey(o.keyPath);

  Json sigs = Json::array();
  if (o.decoy) {
    Pkey stranger = freshKey();
    sigs.push_back({{"key_id", "lab-decoy"}, {"sig", base64(sign(stranger.get(), payload))}});
  }
  Bytes signature = sign(working.get(), payload);
  if (o.badSignature) signature = spoiled(signature);
  // --sign-as changes only the key_id label, not the key that signed.
  sigs.push_back({{"key_id", o.signAs.value_or(o.keyID)}, {"sig", base64(signature)}});

  Json keys = Json::array();
  if (!o.noKeys) keys.push_back(attestation(o, root.get(), working.get(), network));

  Json out;
  out["fmt"] = o.envelopeFmt;
  // The prefix contains "*", which is outside the base64 alphabet, so the payload field cannot be
  // decoded.
  out["payload"] = o.payloadNotBase64 ? "not*base64" + base64(payload) : base64(payload);
  out["sigs"] = sigs;
  out["keys"] = keys;
  return out;
}

}  // namespace

// --print-root is handled before any input is read, so it needs no payload on standard input.
int main(int argc, char** argv) {
  Options o = parseOptions(argc, argv);
  if (o.printRoot) {
    std::cout << base64(publicKey(loadKey(o.rootPath).get())) << "\n";
    return 0;
  }
  std::string network;
  std::string payload = payloadOf(o, readAll(o.payloadPath), network);
  // Pretty-printed with a two-space indent and a final newline.
  std::string text = envelope(o, payload, network).dump(2) + "\n";

  if (o.outPath.empty() || o.outPath == "-") {
    std::cout << text;
    // A failed write to standard output gives status 1, while a failed write to a file dies with
    // 2.
    return std::cout.good() ? 0 : 1;
  }
  std::ofstream out(o.outPath, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.good()) die("cannot write " + o.outPath);
  return 0;
}
