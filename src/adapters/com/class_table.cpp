/*
 * Lists the one class this module can create, for the class factory to find by its identifier.
 */
#include "com/class_table.h"

#include "encoder_object/encoder_object.h"
#include "encoder_object/izrdtsienc.h"

const ClassEntry ClassTable[] = {
    {&CLSID_ZRDTSIEnc, &CZRDTSIEnc::Create, L"DTSI Encoder plugin", nullptr},
};
const int ClassTableCount = static_cast<int>(sizeof(ClassTable) / sizeof(ClassTable[0]));

ModuleHandle moduleHandle = nullptr;
