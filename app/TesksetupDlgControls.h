#pragma once
// What the status panel's files share: the LED pictures, the button face of the artwork and the fixed
// control ids of the I/O rows and analog views.
#include <QImage>

#include "app/TesksetupDlg.h"

namespace app::panel {

// LED pictures of the device object's table, and the panel's own dark "not read" LED.
enum Led { kGrey, kGreen, kRed, kOrange, kLightGrey, kBrightGreen, kDark };
inline constexpr int kLedResources[] = {1431, 281, 282, 296, 1019, 1020, 532};
// The CiA 402 state in which the drive counts as enabled.
inline constexpr int kOperationEnable = 4;

inline constexpr CTesksetupDlg::IoRowControls kIoRowTable[CTesksetupDlg::kIoRows] = {
    {741, 778, 1428, 733, 794}, {738, 779, 1430, 745, 795}, {739, 780, 1431, 746, 798}, {742, 781, 1432, 747, 799},
    {744, 782, 1435, 749, 800}, {740, 783, 1436, 734, 802}, {735, 784, 1437, 751, 805}, {761, 785, 1438, 752, 807},
    {760, 786, 1439, 762, 808}, {759, 787, 1440, 736, 809}, {758, 788, 1441, 763, 810}, {757, 789, 1442, 764, 811},
    {756, 790, 1443, 765, 812}, {743, 791, 1444, 766, 813}, {767, 792, 1445, 768, 815}, {770, 814, 1446, 769, 816},
};
inline constexpr CTesksetupDlg::AnalogControls kAnalog[CTesksetupDlg::kAnalogViews] = {
    {753, 748, 831, 1033}, {754, 844, 793, 1034}, {801, 796, 804, 1035}, {803, 797, 806, 1036}};

// The artwork's white ground becomes the button face.
QImage ButtonFace(const QImage& image);

}  // namespace app::panel
