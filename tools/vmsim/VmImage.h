#pragma once
// The image file the assembler writes for the VM: its header, program table and code.
#include <cstdint>
#include <string>
#include <vector>

namespace vmsim {

struct VmAreaHeader {
    uint32_t segment = 0;
    uint32_t size = 0;
    uint32_t used = 0;  // GLOBAL and RETAIN only
};

struct VmProgramEntry {
    uint16_t id = 0;
    uint32_t entry = 0;      // from the start of the code
    uint32_t frameSize = 0;  // bytes of its persistent frame
};

struct VmImage {
    uint16_t headerSize = 0;
    uint32_t signature = 0;  // dbisign
    uint32_t fileTime = 0;
    uint16_t programVersion = 0;
    std::string programName;  // up to 32 characters
    uint16_t programNameCrc = 0;
    uint16_t compilerBuild = 0, assemblerBuild = 0;
    uint16_t globalSign = 0, retainSign = 0;
    VmAreaHeader input, output, memory, global, retain;
    uint32_t returnStackSize = 0, returnStackMaxDepth = 0, returnStackMaxNestedDepth = 0;
    uint32_t parameterStackSize = 0;
    std::vector<VmProgramEntry> programs;
    std::vector<uint8_t> code;

    const VmProgramEntry* FindProgram(uint16_t id) const;
};

// Reads and checks an image: magic, layout version, CRC, size and the consistency of its lengths.
// Returns false with a message when the image is refused. Whether its areas fit a VM is the VM's check.
bool ParseVmImage(const std::vector<uint8_t>& bytes, VmImage& image, std::string& error);
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace vmsim
