// The slice configuration's JSON records: the "ExtraMeta" shapes of machine,
// material and composite-profile sets, the override metas kept for the
// application, and SliceConfigInfo, the saved form of a whole selection.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVector>

#include "profilery/config_set.h"
#include "profilery/export.h"
#include "qserializer.h"

namespace Kyt
{

//! "ExtraMeta" of a "Machine" set. The library reads machine, extruders and
//! recommended_profile_templates; the rest passes through for the application.
class PROFILERY_EXPORT PrinterMeta : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(machine, QString);
    QS_FIELD(brand, QString);
    QS_FIELD(description, QString);
    QS_FIELD(extruders, QMap<QString, QVariant>); //!< extruder index as text → extruder set key
    QS_FIELD(recommended_profile_templates, QVector<QString>);
    QS_FIELD(size_x, float) = 0.0f;
    QS_FIELD(size_y, float) = 0.0f;
    QS_FIELD(size_z, float) = 0.0f;
    QS_FIELD(offset_x, float) = 0.0f;
    QS_FIELD(offset_y, float) = 0.0f;
    QS_FIELD(avoid_distance_x_minus, float) = 0.0f;
    QS_FIELD(avoid_distance_x_plus, float) = 0.0f;
    QS_FIELD(avoid_distance_x_center, float) = 0.0f;
    QS_FIELD(support_duplicate_print, bool) = false;
    QS_FIELD(support_mirror_print, bool) = false;
};

//! "ExtraMeta" of a "Material" set.
class PROFILERY_EXPORT MaterialMeta : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(brand, QString);
    QS_FIELD(description, QString);
    QS_FIELD(MaterialType, QString);
    QS_FIELD(recommended_secondary_material, QVector<QString>);
    QS_FIELD(color_code, QString);
};

//! "ExtraMeta" of a "SliceConfig" set: a complete selection for a machine.
class PROFILERY_EXPORT CompositeProfileMeta : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(machine, QString);
    QS_FIELD(brand, QString);
    QS_FIELD(recommended, bool) = false;
    QS_FIELD(slave_extruder_enabled, bool) = false;
    QS_FIELD(print_mode, QString);
    QS_FIELD(extruder_mode, QString);
    QS_FIELD(master_material, QString);
    QS_FIELD(slave_material, QString);
    QS_FIELD(master_nozzle, QString);
    QS_FIELD(slave_nozzle, QString);
    QS_FIELD(master_profile, QString);
    QS_FIELD(slave_profile, QString);
    QS_FIELD(master_user_override, QJsonObject); //!< a ConfigSet in JSON form
    QS_FIELD(slave_user_override, QJsonObject);
    QS_FIELD(global_user_override, QJsonObject);
};

//! Kept for the application's per-model override sets.
class PROFILERY_EXPORT ModelOverrideMeta : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(model_type, int) = 0;
};

//! Kept for the application's per-layer-range override sets.
class PROFILERY_EXPORT LayerOverrideMeta : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(layer_min_z, float) = 0.0f;
    QS_FIELD(layer_max_height, float) = 0.0f;
    QS_FIELD(layer_max_z, float) = 0.0f;
};

//! The saved form of a slice configuration's selection and override sets.
class PROFILERY_EXPORT SliceConfigInfo : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(machine, QString);
    QS_FIELD(print_mode, QString);
    QS_FIELD(extra_print_mode, QString);
    QS_FIELD(master_extruder, int) = 0;
    QS_FIELD(slave_extruder, int) = 0;
    QS_FIELD(extruder_mode, QString);
    QS_FIELD(profile_template, QString);
    QS_FIELD(nozzles, QMap<int, QString>);
    QS_FIELD(materials, QMap<int, QString>);
    QS_FIELD(profiles, QMap<int, QString>);
    QS_FIELD(composite_template_overrides, QMap<int, ConfigSet>); //!< -1: machine-wide
    QS_FIELD(user_overrides, QMap<int, ConfigSet>);               //!< key = extruder count: machine values
    QS_FIELD(model_overrides, QMap<int, ConfigSet>);
    QS_FIELD(layer_overrides, QMap<int, ConfigSet>);
    QS_FIELD(model_extruder, QMap<int, int>);
};

} // namespace Kyt
