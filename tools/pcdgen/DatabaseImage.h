// The database images of both phases, laid out as the PEI and DXE services read them.
#pragma once

#include "tools/pcdgen/TokenList.h"

namespace kest::pcdgen {

struct Images {
  Bytes Pei;
  Bytes Dxe;
};

// One phase's image. TokenNumberBase is the count of tokens numbered before this database's
// (0 for PEI, the PEI token count for DXE): the DXE Ex map holds numbers over both.
Bytes BuildDatabase(const TokenList &List, const Database &Db, uint32_t TokenNumberBase);

Images BuildDatabases(const TokenList &List);

}  // namespace kest::pcdgen
