/*
 * Converts TLSGrant and Access to and from base::Json through to_json/from_json overloads, which
 * base::Json finds by name. Encoding writes every field; an absent TLS grant is written as null,
 * and fetched_at goes through putOmitEmpty. Decoding requires an object and reads strings and
 * lists as optional and every number through base::readInteger. The TLS grant is decoded by its
 * own from_json.
 */
#include "hub/access.h"

namespace orvane::hub {

void to_json(base::Json& j, const TLSGrant& g) {
  j = base::Json::object();
  j["token"] = g.token;
  j["expires_at"] = g.expires_at;
}

void from_json(const base::Json& j, TLSGrant& g) {
  base::requireObject(j, "tls");
  base::readOptional(j, "token", g.token);
  base::readInteger(j, "expires_at", g.expires_at);
}

void to_json(base::Json& j, const Access& a) {
  j = base::Json::object();
  j["tunnel_public_key"] = a.tunnel_public_key;
  j["tunnel_ip"] = a.tunnel_ip;
  j["dns"] = a.dns;
  j["tariff_class"] = a.tariff_class;
  j["expires_at"] = a.expires_at;
  j["ready_deadline"] = a.ready_deadline;
  j["stealth"] = a.stealth;
  // A missing grant is written as an explicit null, which from_json below reads back as no grant.
  j["tls"] = a.tls ? base::Json(*a.tls) : base::Json(nullptr);
  base::putOmitEmpty(j, "fetched_at", a.fetched_at);
}

void from_json(const base::Json& j, Access& a) {
  base::requireObject(j, "access");
  base::readOptional(j, "tunnel_public_key", a.tunnel_public_key);
  base::readOptional(j, "tunnel_ip", a.tunnel_ip);
  base::readOptional(j, "dns", a.dns);
  base::readInteger(j, "tariff_class", a.tariff_class);
  base::readInteger(j, "expires_at", a.expires_at);
  base::readInteger(j, "ready_deadline", a.ready_deadline);
  base::readOptional(j, "stealth", a.stealth);
  // A missing or null "tls" leaves `a.tls` untouched. Any other value is decoded by the TLSGrant
  // from_json, which requires an object.
  if (auto it = j.find("tls"); it != j.end() && !it->is_null()) a.tls = it->get<TLSGrant>();
  base::readInteger(j, "fetched_at", a.fetched_at);
}

}  // namespace orvane::hub
