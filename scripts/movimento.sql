-- Synthetic movement of one unit for the demo and the bench: @LINHAS@ lines over
-- @PRODUTOS@ products, four batches each (every 29th line without a batch), one
-- requisition per 47 lines (so that products get both entries and exits), entries on even requisitions and exits on odd ones.
EXECUTE BLOCK AS
  DECLARE I INTEGER = 0;
  DECLARE P INTEGER;
  DECLARE L INTEGER;
  DECLARE REQ INTEGER = 0;
  DECLARE Q NUMERIC(15,4);
BEGIN
  WHILE (REQ * 47 < @LINHAS@) DO BEGIN
    INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, HORAS, ENTR, SAID)
    VALUES (@UNIDADE@, 2024, :REQ, DATEADD(MOD(:REQ, 365) DAY TO DATE '2024-01-01'), TIME '08:00:00',
            IIF(MOD(:REQ, 2) = 0, 'S', 'N'), IIF(MOD(:REQ, 2) = 1, 'S', 'N'));
    REQ = REQ + 1;
  END
  WHILE (I < @LINHAS@) DO BEGIN
    P = MOD(I, @PRODUTOS@);
    L = MOD(I / @PRODUTOS@, 4);
    REQ = I / 47;
    Q = 1 + MOD(I, 17) + 0.25;
    INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, VALIDADE, QUAN1, VAUN1, VATO1, QUAN2, POSOLOGIA)
    VALUES (@UNIDADE@, 2024, :REQ, MOD(:I, 47) + 1, LPAD(:P, 7, '0'),
            IIF(MOD(:I, 29) = 0, NULL, 'L' || :L),
            DATEADD(MOD(:P * 4 + :L, 700) DAY TO DATE '2025-06-01'),
            IIF(MOD(:REQ, 2) = 0, :Q, 0),
            IIF(MOD(:REQ, 2) = 0, 1 + MOD(:P, 7) * 0.5, 0),
            IIF(MOD(:REQ, 2) = 0, :Q * (1 + MOD(:P, 7) * 0.5), 0),
            IIF(MOD(:REQ, 2) = 1, :Q / 2, 0),
            IIF(MOD(:I, 3) = 0, 'Tomar ' || MOD(:I, 4) || 'x ao dia', NULL));
    I = I + 1;
  END
END
