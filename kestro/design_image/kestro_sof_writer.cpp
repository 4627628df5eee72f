// The design-image writer object: what every job releases.
#include "kestro_sof_writer.h"

#include "zav_pof.h"

KESTRO_SOF_WRITER::~KESTRO_SOF_WRITER() { delete m_sectors; }
