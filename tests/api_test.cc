// The API core: handle checks, dispatch and start-up.
#include <gtest/gtest.h>

#include "src/api.h"
#include "tests/support/testutil.h"

// Drives the API core through its functions and the globals they share. The handle checks return 1
// and set apiError on a bad handle; a good one gives 0 and leaves apiError as it was, so tests
// plant a value first. Start-up copies settings from the caller's info into globals and writes its
// answers back into the same struct.
TEST(ApiCore, HandleChecksRefuseNullAndWrongMagic) {
  AreaHandle area{};
  MsgHandle msg{};
  apiError = AERR_NONE;
  EXPECT_EQ(validateArea(nullptr), 1);
  EXPECT_API_ERROR(AERR_BAD_HANDLE);

  apiError = AERR_NONE;
  area.magic = AREA_MAGIC ^ 1;
  EXPECT_EQ(validateArea(&area), 1);
  EXPECT_API_ERROR(AERR_BAD_HANDLE);

  area.magic = AREA_MAGIC;
  apiError = AERR_NONE;
  EXPECT_EQ(validateArea(&area), 0);
  EXPECT_API_ERROR(AERR_NONE);

  // A message handle needs its own magic and a valid area.
  msg.magic = MSG_MAGIC;
  EXPECT_EQ(validateMsg(&msg), 1);
  EXPECT_API_ERROR(AERR_BAD_HANDLE);
  msg.area = &area;
  apiError = AERR_NONE;
  EXPECT_EQ(validateMsg(&msg), 0);
  // The message's own magic is still right; it fails because the check follows msg.area.
  area.magic = 0;
  EXPECT_EQ(validateMsg(&msg), 1);
  EXPECT_EQ(validateMsg(nullptr), 1);
}

TEST(ApiCore, DispatchWithoutTypeBitLeavesErrorAlone) {
  apiError = AERR_TOO_BIG;
  EXPECT_EQ(apiOpenArea("whatever", AREA_MUST_EXIST, AREA_TYPE_ECHO), nullptr);
  EXPECT_API_ERROR(AERR_TOO_BIG);
  EXPECT_EQ(apiDeleteArea("whatever", 0x0100), 0);
  EXPECT_EQ(apiAreaExists(0, "whatever"), 0);
}

TEST(ApiCore, InitRecordsZoneAndVersion) {
  // The first field is the version asked for, the second the zone.
  ApiInitInfo info{0, 2, 0, 0, 0};
  EXPECT_EQ(apiInit(&info), 0);
  EXPECT_EQ(apiFallbackZone, 2);
  EXPECT_EQ(apiSharingOn, 1);
  EXPECT_EQ(info.haveShare, 1);
  EXPECT_EQ(info.apiVersion, 0);  // version 0 asks for no version

  ApiInitInfo v2{2, 0, 0, 0, 0};
  apiInit(&v2);
  EXPECT_EQ(v2.apiVersion, 2);
  EXPECT_EQ(v2.apiSubVersion, 0x210);
  EXPECT_EQ(apiFallbackZone, 0);
  EXPECT_EQ(apiShutdown(), 0);
}

TEST(ApiCore, ErrorNames) {
  EXPECT_STREQ(apiErrorName(AERR_NONE), "AERR_NONE");
  EXPECT_STREQ(apiErrorName(AERR_TOO_BIG), "AERR_TOO_BIG");
  EXPECT_STREQ(apiErrorName(99), "AERR_?");
}
