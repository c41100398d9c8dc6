#pragma once
// What the communication window asks of the device object that owns it. The device object
// implements it; the window never reaches further up.
#include <cstdint>
#include <string>

class CParamDw;
class CXmlDocument;
class CTesksWnd;

class ITesksWndOwner {
public:
    virtual ~ITesksWndOwner() = default;

    // The connect dialog over the window's channel list and connection record: IDOK, IDCANCEL, 8
    // (the user ended the program or the fieldbus client installer was started), or -1 (a TCP bridge
    // entry was chosen).
    virtual int RunConnectDialog(CTesksWnd& window) = 0;
    // The bridge-node dialog: 1 when a node was confirmed.
    virtual int RunBridgeNodeDialog(CTesksWnd& window) = 0;

    // Cyclic notifications by user id (the cell has just been stored).
    virtual void RebuildUnitConversion() = 0;                  // 145: units and resolution cells
    virtual void InputStatusNotified(CParamDw& cell) = 0;      // 146: digital-input status
    virtual void ModeOfOperationNotified(CParamDw& cell) = 0;  // 147
    virtual void MotorTypeNotified(uint32_t motorType) = 0;    // 148: 1 linear motor
    virtual void StatusWordNotified(CParamDw& cell) = 0;       // 149

    // The node guard lost a node: channel, node id and state of the notice.
    virtual void ConnectionLost(int channel, int nodeId, int state, bool notBridgeLibrary) = 0;
    // Set by the connection-lost handling; a connect clears it.
    virtual void ClearConnectionLostFlag() = 0;
    // The connected device names another brand: brand-dependent caches are stale.
    virtual void BrandChanged() = 0;
    // Offline connection: the parameter set is emptied and the description loaded from the device XML.
    virtual void ClearParameters() = 0;
    virtual void LoadDeviceDescription(const CXmlDocument& deviceXml) = 0;
};
