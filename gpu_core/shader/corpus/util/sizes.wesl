// Workgroup sizes chosen by definitions.
@if(WIDE)
const GROUP: u32 = 256u;
@else
const GROUP: u32 = 64u;

const LIMIT: u32 = 1024u;
