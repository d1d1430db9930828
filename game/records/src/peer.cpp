/*
 * Reads the peer array; RecordTraits decides which keys a peer may leave out.
 */
#include "kelvo/game/records/peer.hpp"

#include "kelvo/game/json/document.hpp"

namespace kelvo::game::network {

fw::Expected<std::vector<Peer>, json::Error> read_peer_list(std::string_view text) {
  return json::read_document<std::vector<Peer>>(text);
}

}  // namespace kelvo::game::network
