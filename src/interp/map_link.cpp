#include "interp/map_link.h"

namespace interp {

namespace {
InterpMapLink gStandIn;
InterpMapLink* gLink = nullptr;
std::vector<RecordedMoveRoute> gRecordedRoutes;
}  // namespace

void InterpMapLink::SetMoveRoute(int id, const Data_MoveRoute& route, bool runAtOnce) {
    gRecordedRoutes.push_back(RecordedMoveRoute{id, route, runAtOnce});
}

InterpMapLink& MapLink() { return gLink ? *gLink : gStandIn; }
void SetInterpMapLink(InterpMapLink* link) { gLink = link; }
std::vector<RecordedMoveRoute>& RecordedMoveRoutes() { return gRecordedRoutes; }

}  // namespace interp
