/* Section order of a launcher template. braxel-pack gives ".braxel" whatever size the
   attached data needs, so it must stay in place and be the last section the code addresses:
   only the resources and the base relocations, which braxel-pack writes anew for their new
   address, may follow it. Without this, ld places ".braxel" as an orphan beside ".rdata",
   ahead of ".pdata", ".xdata", ".bss", ".idata", ".CRT" and ".tls".

   INSERT adds this to ld's default script instead of replacing it. */
SECTIONS
{
  .braxel BLOCK(__section_alignment__) :
  {
    KEEP (*(.braxel))
  }
}
INSERT BEFORE .rsrc;
